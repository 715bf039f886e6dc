#pragma once
// Ids and type names of the program's custom resources, for LoadResourceData.

#include <array>
#include <cstdint>

// The caption's base text: UTF-16LE with its closing NUL.
inline constexpr uint32_t IDR_CAPTION_TEXT = 150;
inline constexpr const char* RT_CAPTION_TEXT = "STRING";

// The user guide: one self-contained HTML page (the type keeps its old name),
// written out as "KyxUpgradeHelp.html".
inline constexpr uint32_t IDR_HELP = 152;
inline constexpr const char* RT_HELP = "CHM";
inline constexpr const char* HELP_FILE_NAME = "KyxUpgradeHelp.html";

// The icons: 128 the main window (a desktop computer with a tower case and a
// compact disc), 133 the Check button (a magnifying glass), 134 the Upgrade
// button (a green running figure). Each is a PNG in every size below, under
// the type "ICON<size>": LoadResourceData(IDI_CHECK, "ICON32", &size).
inline constexpr uint32_t IDR_MAINFRAME = 128;
inline constexpr uint32_t IDI_CHECK = 133;
inline constexpr uint32_t IDI_UPGRADE = 134;

struct IconResourceSize {
    const char* type;
    int pixels;  // width and height
};
inline constexpr std::array<IconResourceSize, 6> ICON_RESOURCE_SIZES = {{
    {"ICON16", 16},
    {"ICON32", 32},
    {"ICON48", 48},
    {"ICON64", 64},
    {"ICON128", 128},
    {"ICON256", 256},
}};

// The image packages of the five places, "BINARY", in row order: BOOT, APP,
// customization (router module), firmware, dashboard (wireless module).
inline constexpr const char* RT_PACKAGE = "BINARY";
