// The package search on its own, without the network: what the Check does
// with the router and the wireless module runs in check_netns_test.
#include "check/check_procedure.h"

#include "check/module_directory.h"
#include "check_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using checktest::CProgramFolder;
using checktest::CRecordingList;
using checktest::CRecordingWindow;

class PackageSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        checktest::ResetSlots();
        m_engine.m_log.m_bEnabled = 0;  // the lines stay pending for the test to read
        ASSERT_FALSE(m_folder.Path().empty());
    }
    void TearDown() override { checktest::ResetSlots(); }

    CUpgradeEngine m_engine;
    CRecordingList m_list;
    CRecordingWindow m_window{&m_engine.m_log.m_strPending};
    CProgramFolder m_folder;
};

TEST_F(PackageSearch, ASecondSearchForgetsThePackagesOfTheFirst)
{
    m_folder.WritePackage("boot.bin", IMAGE_BOOT, "3.1.2.4");
    m_folder.WritePackage("fw.bin", IMAGE_FIRMWARE, "1.2.3.4");
    CCheckProcedure check(m_engine, m_list, m_window, false, m_folder.Path());
    ASSERT_TRUE(check.FindPackageFiles());
    EXPECT_TRUE(g_UpgradeItems[IMAGE_FIRMWARE].m_binFile.m_bValid);

    ASSERT_EQ(::unlink((m_folder.Path() + "fw.bin").c_str()), 0);
    ASSERT_TRUE(check.FindPackageFiles());
    EXPECT_TRUE(g_UpgradeItems[IMAGE_BOOT].m_binFile.m_bValid);
    EXPECT_EQ(g_UpgradeItems[IMAGE_BOOT].m_binFile.m_strPath, m_folder.Path() + "boot.bin");
    EXPECT_FALSE(g_UpgradeItems[IMAGE_FIRMWARE].m_binFile.m_bValid);
    EXPECT_EQ(g_UpgradeItems[IMAGE_FIRMWARE].m_binFile.m_strPath, "");
    EXPECT_EQ(g_UpgradeItems[IMAGE_FIRMWARE].m_binFile.GetVersionText(), "");
}

TEST_F(PackageSearch, AFileThatChangesBetweenItsTwoReadsIsNotLoaded)
{
    // The file is read once for its type and once more into its slot; what
    // the second read finds must still be a package of that type.
    const struct {
        const char* name;
        std::vector<uint8_t> replacement;
    } cases[] = {
        {"another type", checktest::PackageBytes(IMAGE_DASHBOARD, "9.9.9.9")},
        {"no package", std::vector<uint8_t>(300, 0x5A)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checktest::ResetSlots();
        m_engine.m_log.m_strPending.clear();
        m_window.m_warnings.clear();
        m_folder.WritePackage("app.bin", IMAGE_APP, "3.1.2.17");
        CCheckProcedure check(m_engine, m_list, m_window, false, m_folder.Path());
        int calls = 0;
        check.m_onFileTyped = [&](const std::string& path) {
            ++calls;
            EXPECT_EQ(path, m_folder.Path() + "app.bin");
            m_folder.Write("app.bin", c.replacement);
        };
        // Nothing was loaded, so the search fails as for a folder of no packages.
        EXPECT_FALSE(check.FindPackageFiles());
        EXPECT_EQ(calls, 1);
        for (const CUpgradeItem& item : g_UpgradeItems) {
            EXPECT_FALSE(item.m_binFile.m_bValid);
            EXPECT_EQ(item.m_binFile.m_strPath, "");
        }
        EXPECT_EQ(m_window.m_warnings, std::vector<uint32_t>{IDS_NO_VALID_BIN});
        const std::string& log = m_engine.m_log.m_strPending;
        EXPECT_NE(log.find(m_folder.Path() + "app.bin: changed while it was read; skipped"), std::string::npos) << log;
    }
}

TEST_F(PackageSearch, WithoutAFolderGivenTheProgramsOwnFolderIsSearched)
{
    // A package beside this test program, under a name of this process only.
    const std::string folder = GetModuleDirectory();
    ASSERT_FALSE(folder.empty());
    const std::string name = "kyx-check-test-" + std::to_string(::getpid()) + ".Bin";
    checktest::WriteFile(folder + name, checktest::PackageBytes(IMAGE_CUSTOMIZATION, "3.1.2.9"));
    CCheckProcedure check(m_engine, m_list, m_window, false);
    const bool found = check.FindPackageFiles();
    ::unlink((folder + name).c_str());
    ASSERT_TRUE(found);
    EXPECT_EQ(g_UpgradeItems[IMAGE_CUSTOMIZATION].m_binFile.m_strPath, folder + name);
    EXPECT_EQ(g_UpgradeItems[IMAGE_CUSTOMIZATION].m_binFile.GetVersionText(), "3.1.2.9");
}

}  // namespace
