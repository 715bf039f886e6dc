#pragma once
// The five module slots: one per image type, in the rows of the main window's
// list (BOOT, APP, customization of the router module; firmware and dashboard
// of the wireless module). They live for the whole process; the parts of the
// program that use them read and write the members directly.

#include "packages/bin_file.h"
#include "packages/image_type.h"

#include <array>
#include <cstdint>
#include <string>

class CUpgradeItem {
public:
    // A row is scheduled for an upgrade when its package is valid and its
    // versions allow it.
    bool IsScheduled() const { return m_binFile.m_bValid && m_bVersionOk == 1; }

    std::string m_strCurVersion;  // the version the device runs
    CBinFile m_binFile;           // the row's image package
    int m_bVersionOk = 0;         // 1 may be upgraded, 0 versions do not match
    std::string m_strTypeName;    // the row's title
};

// Row k holds image type k.
extern std::array<CUpgradeItem, IMAGE_TYPE_COUNT> g_UpgradeItems;

// The "BINARY" resource ids of the embedded packages, in row order.
inline constexpr std::array<uint32_t, IMAGE_TYPE_COUNT> g_EmbeddedImageIds = {148, 144, 147, 146, 145};

// The string id of row k's title is 147 + k.
inline constexpr uint32_t UPGRADE_ITEM_TITLE_FIRST_ID = 147;

// Gives every slot its title from the string table.
void LoadUpgradeItemTitles();

// Loads every slot's embedded package; true when at least one is valid (the
// *.bin search is then never made).
bool LoadEmbeddedImages();
