// The package search on its own, without the network: what the Check does
// with the router and the wireless module runs in check_netns_test.
#include "check/check_procedure.h"

#include "check/module_directory.h"
#include "check_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Every copy of this test program shares the build's folder, and the search
// takes every package it finds there. So the test links (or copies) this
// program into a private folder, writes the package beside it and runs this
// test there; the copy knows itself by its folder, named in its environment.
constexpr const char* kOwnFolderVariable = "KYX_CHECK_TEST_OWN_FOLDER";
constexpr const char* kOwnPackageName = "own-folder.Bin";

TEST_F(PackageSearch, WithoutAFolderGivenTheProgramsOwnFolderIsSearched)
{
    if (const char* ownFolder = std::getenv(kOwnFolderVariable)) {
        // The copy in the private folder: the search without a folder finds
        // the package beside it.
        ASSERT_EQ(GetModuleDirectory(), ownFolder);
        CCheckProcedure check(m_engine, m_list, m_window, false);
        ASSERT_TRUE(check.FindPackageFiles());
        EXPECT_EQ(g_UpgradeItems[IMAGE_CUSTOMIZATION].m_binFile.m_strPath, std::string(ownFolder) + kOwnPackageName);
        EXPECT_EQ(g_UpgradeItems[IMAGE_CUSTOMIZATION].m_binFile.GetVersionText(), "3.1.2.9");
        return;
    }

    namespace fs = std::filesystem;
    std::error_code error;
    // The folder as the running program's own path will spell it.
    const std::string folder = fs::canonical(m_folder.Path(), error).string() + "/";
    ASSERT_FALSE(error) << m_folder.Path() << ": " << error.message();
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << error.message();
    const std::string program = folder + self.filename().string();
    fs::create_hard_link(self, program, error);
    if (error) {  // another file system: a copy does as well
        ASSERT_TRUE(fs::copy_file(self, program, error)) << program << ": " << error.message();
    }
    m_folder.WritePackage(kOwnPackageName, IMAGE_CUSTOMIZATION, "3.1.2.9");

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string variable = std::string(kOwnFolderVariable) + "=" + folder;
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        env.push_back(*entry);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    // Its output goes to a file, read back to see that the test ran there.
    const std::string output = folder + "output.txt";
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << program << ": " << std::strerror(spawned);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
}

}  // namespace
