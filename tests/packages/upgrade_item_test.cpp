/*
 * Tests the global table of upgrade rows: their titles, the embedded resource ids and their
 * packages, the type a package takes from its resource id, and when a row counts as scheduled. The
 * first test loads titles and embedded images into the shared g_UpgradeItems and closes each row's
 * package at the end, so the loaded state does not stay behind. Checks of the demo packages
 * compile only when KYX_DEMO_PACKAGES is set.
 */
#include "packages/upgrade_item.h"

#include "package_test_util.h"

#include <gtest/gtest.h>

#include <regex>

using namespace package_test;

namespace {

TEST(UpgradeItems, TitlesAndEmbeddedPackagesFillTheRows)
{
    LoadUpgradeItemTitles();
    const char* titles[] = {"BOOT of router module", "APP of router module", "Customization of router module",
                            "Firmware of wireless module", "Dashboard of wireless module"};
    for (int row = 0; row < IMAGE_TYPE_COUNT; ++row)
        EXPECT_EQ(g_UpgradeItems[row].m_strTypeName, titles[row]) << row;

    // Row order is boot, app, customization, firmware, dashboard, and each row's resource id sits
    // at the row's index.
    EXPECT_EQ(g_EmbeddedImageIds, (std::array<uint32_t, 5>{148, 144, 147, 146, 145}));
    EXPECT_TRUE(LoadEmbeddedImages());
#if KYX_DEMO_PACKAGES
    // The demo build fills all five places, on one version line.
    const std::regex versionText("^90\\.90\\.[0-9]+\\..*-demo$");
    for (int row = 0; row < IMAGE_TYPE_COUNT; ++row) {
        const CBinFile& file = g_UpgradeItems[row].m_binFile;
        EXPECT_TRUE(file.m_bValid) << row;
        EXPECT_EQ(file.m_nType, row) << "the package of row " << row << " has the row's type";
        EXPECT_EQ(file.m_nResId, g_EmbeddedImageIds[row]);
        EXPECT_TRUE(std::regex_match(file.GetVersionText(), versionText)) << file.GetVersionText();
    }
    // The wireless packages carry the demo unlock code "KYXDEMO".
    for (int row = IMAGE_FIRMWARE; row <= IMAGE_DASHBOARD; ++row) {
        const CBinFile& file = g_UpgradeItems[row].m_binFile;
        ASSERT_FALSE(file.m_units.empty());
        EXPECT_EQ(file.m_units[0].abUnlockCode, (std::array<uint8_t, 8>{'K', 'Y', 'X', 'D', 'E', 'M', 'O', 0}));
    }
#endif
    for (CUpgradeItem& item : g_UpgradeItems)
        item.m_binFile.Close();
}

TEST(UpgradeItems, EachEmbeddedIdGivesItsRowsType)
{
    // One firmware package loaded under each row's id takes that row's type, so the type follows
    // the id and not the package's file kind.
    const Bytes bytes = Build(WirelessSpec(FILE_KIND_FIRMWARE, 1));
    for (int row = 0; row < IMAGE_TYPE_COUNT; ++row) {
        CBinFile file;
        ASSERT_TRUE(file.LoadFromMemory(g_EmbeddedImageIds[row], bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_EQ(file.m_nType, row);
    }
}

TEST(UpgradeItems, ARowIsScheduledOnlyWithAValidPackageAndVersionOk1)
{
    const Bytes bytes = Build(RouterSpec(IMAGE_APP));
    struct Case {
        bool valid;
        int versionOk;
        bool scheduled;
    };
    // A row is scheduled only with a loaded package and m_bVersionOk exactly 1; the value 2 does
    // not count.
    const Case cases[] = {
        {true, 1, true}, {true, 0, false}, {false, 1, false}, {false, 0, false}, {true, 2, false},
    };
    for (const Case& c : cases) {
        CUpgradeItem item;
        EXPECT_EQ(item.m_bVersionOk, 0) << "a new slot";
        EXPECT_TRUE(item.m_strCurVersion.empty());
        EXPECT_TRUE(item.m_strTypeName.empty());
        if (c.valid) {
            // 144 is the app row's resource id.
            ASSERT_TRUE(item.m_binFile.LoadFromMemory(144, bytes.data(), static_cast<uint32_t>(bytes.size())));
        }
        item.m_bVersionOk = c.versionOk;
        EXPECT_EQ(item.IsScheduled(), c.scheduled) << c.valid << " " << c.versionOk;
    }
}

}  // namespace
