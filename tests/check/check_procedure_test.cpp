// The package search on its own, without the network: what the Check does
// with the router and the wireless module runs in check_netns_test.
#include "check/check_procedure.h"

#include "check/module_directory.h"
#include "check_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The search's own log lines, without their time stamps, in order.
std::vector<std::string> LogMessages(const std::string& pending)
{
    std::vector<std::string> messages;
    constexpr size_t kStamp = 20;  // "YYYY-MM-DD HH:MM:SS "
    for (size_t start = 0; start < pending.size();) {
        const size_t end = pending.find("\r\n", start);
        const std::string line = pending.substr(start, end == std::string::npos ? std::string::npos : end - start);
        messages.push_back(line.size() >= kStamp ? line.substr(kStamp) : "(no stamp) " + line);
        start = end == std::string::npos ? pending.size() : end + 2;
    }
    return messages;
}

// The *.bin names of a folder in the order the file system lists them, which
// is the order the search meets them in.
std::vector<std::string> ListedOrder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() >= 4 && (name.substr(name.size() - 4) == ".bin" || name.substr(name.size() - 4) == ".BIN"))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// A package the reader refuses is skipped as before (its row stays "Not
// found", the boxes are those of before), but the log names it with the
// reason; a search stopped by two files of one type names both, and one that
// finds no valid file names the folder it searched.
TEST_F(PackageSearch, EveryFileTheSearchRefusesIsLoggedWithItsReason)
{
    using checktest::PackageBytes;
    const std::vector<uint8_t> app = PackageBytes(IMAGE_APP, "3.1.2.17");
    // Data of the router packages starts at 92 + 98 + 2 x 4 = 198, in blocks of 32.
    std::vector<uint8_t> changed = app;
    changed[198 + 70] ^= 0x01;  // a byte of block 2
    const std::vector<uint8_t> cut(app.begin(), app.begin() + 250);
    const std::vector<uint8_t> junk(300, 0xA5);
    const std::string oddName = "odd %s%n\r\n\xFF.bin";

    struct File {
        std::string name;
        std::vector<uint8_t> bytes;  // empty: a folder of that name
        std::string line;            // the line the search logs for it, or ""
    };
    const struct {
        const char* name;
        std::vector<File> files;
        bool found;
        std::vector<uint32_t> warnings;
        std::vector<std::string> lastLines;  // after the files' lines; {dir} the folder, {1} {2} the files in order
        std::vector<int> loadedRows;
    } cases[] = {
        {"one byte changed, one cut short, one valid",
         {{"app.bin", changed, "Package file refused: {dir}app.bin: block CRC differs (unit 0 at offset 92, block 2)"},
          {"cust.bin", cut,
           "Package file refused: {dir}cust.bin: block CRC table or data runs past the end (unit 0 at offset 92)"},
          {"boot.bin", PackageBytes(IMAGE_BOOT, "3.1.2.4"), ""}},
         true, {}, {}, {IMAGE_BOOT}},
        {"shorter than a file header and a unit header",
         {{"tiny.BIN", std::vector<uint8_t>(app.begin(), app.begin() + 100),
           "Package file refused: {dir}tiny.BIN: package shorter than 190 bytes"},
          {"fw.bin", PackageBytes(IMAGE_FIRMWARE, "1.2.3.4"), ""}},
         true, {}, {}, {IMAGE_FIRMWARE}},
        {"a folder named *.bin",
         {{"x.bin", {}, "Package file refused: {dir}x.bin: file cannot be opened"},
          {"boot.bin", PackageBytes(IMAGE_BOOT, "3.1.2.4"), ""}},
         true, {}, {}, {IMAGE_BOOT}},
        {"a name with a percent sign, line ends and a byte that is no UTF-8",
         {{oddName, junk,
           "Package file refused: {dir}odd %s%n\\x0D\\x0A\\xFF.bin: unit header CRC differs (unit 0 at offset 92)"},
          {"boot.bin", PackageBytes(IMAGE_BOOT, "3.1.2.4"), ""}},
         true, {}, {}, {IMAGE_BOOT}},
        {"two valid files of one type",
         {{"app1.bin", app, ""}, {"app2.bin", PackageBytes(IMAGE_APP, "3.1.2.18"), ""}},
         false, {IDS_DUPLICATE_BIN}, {"Two package files of one type (APP of router module): {dir}{1} and {dir}{2}"},
         {IMAGE_APP}},
        {"only refused files",
         {{"app.bin", changed, "Package file refused: {dir}app.bin: block CRC differs (unit 0 at offset 92, block 2)"},
          {"junk.bin", junk, "Package file refused: {dir}junk.bin: unit header CRC differs (unit 0 at offset 92)"}},
         false, {IDS_NO_VALID_BIN}, {"没有找到至少一个有效的BIN文件", "No valid package file in {dir}"}, {}},
        {"no *.bin at all",
         {{"app.bin.txt", app, ""}},
         false, {IDS_NO_VALID_BIN}, {"没有找到至少一个有效的BIN文件", "No valid package file in {dir}"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checktest::ResetSlots();
        m_engine.m_log.m_strPending.clear();
        m_window.m_warnings.clear();
        m_window.m_logAtWarning.clear();
        const CProgramFolder folder;
        ASSERT_FALSE(folder.Path().empty());
        for (const File& f : c.files) {
            if (f.bytes.empty())
                folder.MakeFolder(f.name);
            else
                folder.Write(f.name, f.bytes);
        }
        const auto fill = [&](std::string text) {
            const std::vector<std::string> order = ListedOrder(folder.Path());
            const std::pair<const char*, std::string> marks[] = {{"{dir}", folder.Path()},
                                                                 {"{1}", order.empty() ? "" : order[0]},
                                                                 {"{2}", order.size() < 2 ? "" : order[1]}};
            for (const auto& [mark, value] : marks) {
                for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
                    text.replace(at, std::strlen(mark), value);
            }
            return text;
        };
        // The files' lines in the order the search meets them, then the last.
        std::vector<std::string> expected;
        for (const std::string& name : ListedOrder(folder.Path())) {
            for (const File& f : c.files) {
                if (f.name == name && !f.line.empty())
                    expected.push_back(fill(f.line));
            }
        }
        for (const std::string& line : c.lastLines)
            expected.push_back(fill(line));

        CCheckProcedure check(m_engine, m_list, m_window, false, folder.Path());
        EXPECT_EQ(check.FindPackageFiles(), c.found);
        EXPECT_EQ(LogMessages(m_engine.m_log.m_strPending), expected);
        EXPECT_EQ(m_window.m_warnings, c.warnings);
        // The box comes first and the failure's lines after it.
        for (const std::string& logged : m_window.m_logAtWarning) {
            for (const std::string& line : c.lastLines)
                EXPECT_EQ(logged.find(fill(line)), std::string::npos) << line;
        }
        for (int row = 0; row < IMAGE_TYPE_COUNT; ++row) {
            const bool loaded = std::find(c.loadedRows.begin(), c.loadedRows.end(), row) != c.loadedRows.end();
            EXPECT_EQ(g_UpgradeItems[row].m_binFile.m_bValid != 0, loaded) << "row " << row;
        }
    }
}

// A folder that cannot be read is named with the reason.
TEST_F(PackageSearch, AFolderThatCannotBeReadIsNamedWithTheReason)
{
    const std::string missing = m_folder.Path() + "gone/";
    CCheckProcedure check(m_engine, m_list, m_window, false, missing);
    EXPECT_FALSE(check.FindPackageFiles());
    EXPECT_EQ(m_window.m_warnings, std::vector<uint32_t>{IDS_NO_VALID_BIN});
    EXPECT_EQ(LogMessages(m_engine.m_log.m_strPending),
              (std::vector<std::string>{"没有找到至少一个有效的BIN文件",
                                        "No valid package file in " + missing +
                                            ": the folder cannot be read: No such file or directory"}));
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
