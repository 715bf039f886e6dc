#pragma once
// The window's embedded resources at the Qt boundary: icons, the caption's
// base text, and the texts of the string table.

#include <QIcon>
#include <QString>

#include <cstdint>

// Icon ids.
inline constexpr uint32_t IDR_MAINFRAME = 128;  // the program's icon
inline constexpr uint32_t IDI_CHECK = 133;      // the Check button
inline constexpr uint32_t IDI_UPGRADE = 134;    // the Upgrade button
// Custom resources.
inline constexpr uint32_t IDR_CAPTION = 150;  // "STRING": the caption's base text
inline constexpr uint32_t IDR_HELP = 152;     // "CHM": the user guide (HTML)
// The type name under which the icons are embedded.
inline constexpr const char* ICON_RESOURCE_TYPE = "ICON";

// Icon `id` with every picture its resource holds (an .ico with several sizes,
// or a single PNG); a null icon when the resource is missing or unreadable.
QIcon LoadIconResource(uint32_t id);

// The text of string `id` of the string table.
QString LoadStringText(uint32_t id);
