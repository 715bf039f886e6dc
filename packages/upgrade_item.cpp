/*
 * Fills the global module slots: each row gets its title from the string table and its package
 * from its embedded resource, and the loader reports whether any package loaded.
 */
#include "packages/upgrade_item.h"

#include "resources/string_table.h"

std::array<CUpgradeItem, IMAGE_TYPE_COUNT> g_UpgradeItems;

void LoadUpgradeItemTitles()
{
    for (uint32_t row = 0; row < g_UpgradeItems.size(); ++row)
        g_UpgradeItems[row].m_strTypeName = LoadString(UPGRADE_ITEM_TITLE_FIRST_ID + row);
}

bool LoadEmbeddedImages()
{
    bool any = false;
    // Every slot is tried, also after the first success.
    for (size_t row = 0; row < g_UpgradeItems.size(); ++row) {
        if (g_UpgradeItems[row].m_binFile.LoadFromResource(g_EmbeddedImageIds[row]))
            any = true;
    }
    return any;
}
