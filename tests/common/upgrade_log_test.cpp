#include "common/upgrade_log.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// 2026-02-03 09:05:07 UTC.
constexpr std::time_t kFixedTime = 1770109507;

class UpgradeLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kyx-log-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(m_dir);
    }

    std::unique_ptr<CUpgradeLog> MakeLog()
    {
        auto log = std::make_unique<CUpgradeLog>();
        log->SetClock([] { return kFixedTime; });
        return log;
    }
    fs::path LogPath() const { return m_dir / "KyxUpgradeLog.txt"; }
    std::string ReadFile(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteFile(const fs::path& path, const std::string& text) const
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path m_dir;
};

TEST_F(UpgradeLogTest, PathIsTheFixedNameInTheUserTempFolder)
{
    auto log = MakeLog();
    EXPECT_EQ(log->m_bEnabled, 1);
    EXPECT_EQ(log->m_strFile, LogPath().string());
}

TEST_F(UpgradeLogTest, LineIsTimestampMessageAndCrLf)
{
    auto log = MakeLog();
    AppendLogLine(*log, "Have Enter Downloader Mode");
    AppendLogLine(*log, "Execute#%d> Read Fail", 3);
    EXPECT_EQ(log->m_strPending,
              "2026-02-03 09:05:07 Have Enter Downloader Mode\r\n"
              "2026-02-03 09:05:07 Execute#3> Read Fail\r\n");
}

TEST_F(UpgradeLogTest, TextFromOutsideGoesThroughPercentSUnchanged)
{
    auto log = MakeLog();
    const std::string fromDevice = "V1.0%s%d%n";
    AppendLogLine(*log, "%s", fromDevice.c_str());
    EXPECT_EQ(log->m_strPending, "2026-02-03 09:05:07 V1.0%s%d%n\r\n");
}

TEST_F(UpgradeLogTest, MessageOf1039CharactersIsWholeAndLongerIsCut)
{
    auto log = MakeLog();
    const std::string exact(1039, 'x');
    AppendLogLine(*log, "%s", exact.c_str());
    EXPECT_EQ(log->m_strPending, "2026-02-03 09:05:07 " + exact + "\r\n");

    log->m_strPending.clear();
    AppendLogLine(*log, "%s", (exact + "yz").c_str());
    EXPECT_EQ(log->m_strPending, "2026-02-03 09:05:07 " + exact + "\r\n");

    // Characters, not bytes: a multi-byte character is never split.
    log->m_strPending.clear();
    std::string wide;
    for (int i = 0; i < 1040; ++i)
        wide += "\xE5\xA4\x87";
    AppendLogLine(*log, "%s", wide.c_str());
    EXPECT_EQ(log->m_strPending, "2026-02-03 09:05:07 " + wide.substr(0, 1039 * 3) + "\r\n");
}

TEST_F(UpgradeLogTest, FlushCreatesTheFileThenOnlyAppends)
{
    auto log = MakeLog();
    AppendLogLine(*log, "first");
    ASSERT_EQ(log->Flush(), 1);
    EXPECT_TRUE(log->m_strPending.empty());
    EXPECT_EQ(ReadFile(LogPath()), "2026-02-03 09:05:07 first\r\n");
    EXPECT_EQ(fs::status(LogPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Nothing pending: 0, and the file is not touched.
    const auto before = fs::last_write_time(LogPath());
    EXPECT_EQ(log->Flush(), 0);
    EXPECT_EQ(fs::last_write_time(LogPath()), before);

    AppendLogLine(*log, "second");
    ASSERT_EQ(log->Flush(), 1);
    EXPECT_EQ(ReadFile(LogPath()), "2026-02-03 09:05:07 first\r\n2026-02-03 09:05:07 second\r\n");
}

TEST_F(UpgradeLogTest, ExistingFileOfTheUserOnlyGrowsAndGetsNoBomOrNul)
{
    WriteFile(LogPath(), "older run\r\n");
    auto log = MakeLog();
    AppendLogLine(*log, "newer");
    ASSERT_EQ(log->Flush(), 1);
    const std::string text = ReadFile(LogPath());
    EXPECT_EQ(text, "older run\r\n2026-02-03 09:05:07 newer\r\n");
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(UpgradeLogTest, DestructorFlushes)
{
    {
        auto log = MakeLog();
        AppendLogLine(*log, "at exit");
    }
    EXPECT_EQ(ReadFile(LogPath()), "2026-02-03 09:05:07 at exit\r\n");
}

TEST_F(UpgradeLogTest, FileHeldByAnotherKeepsPendingTextForTheNextFlush)
{
    WriteFile(LogPath(), "");
    auto log = MakeLog();
    AppendLogLine(*log, "older");

    const int holder = open(LogPath().c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(log->Flush(), 0);
    EXPECT_EQ(ReadFile(LogPath()), "");
    close(holder);

    AppendLogLine(*log, "newer");
    ASSERT_EQ(log->Flush(), 1);
    EXPECT_EQ(ReadFile(LogPath()), "2026-02-03 09:05:07 older\r\n2026-02-03 09:05:07 newer\r\n");
}

TEST_F(UpgradeLogTest, PathThatCannotBeOpenedKeepsPendingText)
{
    fs::create_directory(LogPath());
    auto log = MakeLog();
    AppendLogLine(*log, "kept");
    EXPECT_EQ(log->Flush(), 0);
    EXPECT_EQ(log->m_strPending, "2026-02-03 09:05:07 kept\r\n");

    fs::remove(LogPath());
    EXPECT_EQ(log->Flush(), 1);
    EXPECT_EQ(ReadFile(LogPath()), "2026-02-03 09:05:07 kept\r\n");
}

TEST_F(UpgradeLogTest, SymbolicLinkIsRefusedAndNothingIsWrittenThroughIt)
{
    const fs::path target = m_dir / "victim.txt";
    WriteFile(target, "precious");
    fs::create_symlink(target, LogPath());
    auto log = MakeLog();
    AppendLogLine(*log, "redirected?");
    EXPECT_EQ(log->Flush(), 0);
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_FALSE(log->m_strPending.empty());

    // A dangling link must not create its target either.
    fs::remove(target);
    EXPECT_EQ(log->Flush(), 0);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(UpgradeLogTest, FileOfAnotherUserIsRefused)
{
    WriteFile(LogPath(), "theirs");
    if (chown(LogPath().c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "changing the owner needs root";
    auto log = MakeLog();
    AppendLogLine(*log, "mine");
    EXPECT_EQ(log->Flush(), 0);
    EXPECT_EQ(ReadFile(LogPath()), "theirs");
}

TEST_F(UpgradeLogTest, TextIsConvertedToTheLocaleCodeset)
{
    // The tests run in the C locale, whose codeset is ASCII: each Chinese
    // character becomes the default character.
    auto log = MakeLog();
    AppendLogLine(*log, "NV%s", "\xE5\xA4\x87\xE4\xBB\xBD");
    ASSERT_EQ(log->Flush(), 1);
    EXPECT_EQ(ReadFile(LogPath()), "2026-02-03 09:05:07 NV??\r\n");
}

TEST_F(UpgradeLogTest, WithoutAUsableFolderTheLogIsDisabledButGathers)
{
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    auto relative = MakeLog();
    EXPECT_EQ(relative->m_bEnabled, 0);

    // 519 characters with the closing '/' fit; 520 do not.
    setenv("XDG_RUNTIME_DIR", ("/" + std::string(517, 'd')).c_str(), 1);
    EXPECT_EQ(MakeLog()->m_bEnabled, 1);
    // Characters, not bytes: 519 Cyrillic characters (2 bytes each) fit too.
    std::string cyrillic = "/";
    for (int i = 0; i < 517; ++i)
        cyrillic += "\xD0\x96";
    setenv("XDG_RUNTIME_DIR", cyrillic.c_str(), 1);
    auto wide = MakeLog();
    EXPECT_EQ(wide->m_bEnabled, 1);
    EXPECT_EQ(wide->m_strFile, cyrillic + "/KyxUpgradeLog.txt");
    setenv("XDG_RUNTIME_DIR", (cyrillic + "\xD0\x96").c_str(), 1);
    EXPECT_EQ(MakeLog()->m_bEnabled, 0);
    // A character outside the basic plane (4 bytes in UTF-8) counts two, as
    // in UTF-16: the limit is 519 units, a character taking its last two.
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600
    std::string astral = "/d";
    for (int i = 0; i < 258; ++i)
        astral += smile;
    struct Case {
        std::string folder;  // the closing '/' is added
        uint8_t enabled;
    };
    const Case cases[] = {
        {astral, 1},                                        // 1 + 1 + 516 + 1 = 519
        {astral + "d", 0},                                  // 520
        {"/" + std::string(515, 'd') + smile, 1},           // 1 + 515 + 2 + 1 = 519
        {"/" + std::string(516, 'd') + smile, 0},           // 520
        {"/" + std::string(516, 'd') + "\xE4\xBD\xA0", 1},  // a 3-byte character counts one: 519
        {"/" + std::string(517, 'd') + "\xE4\xBD\xA0", 0},  // 520
        // Bytes that begin no well-formed sequence count one each, as the
        // replacement characters they would become.
        {"/" + std::string(517, '\x80'), 1},                 // stray continuation bytes: 519
        {"/" + std::string(518, '\x80'), 0},                 // 520
        {"/" + std::string(515, 'd') + "\xF0" + "d", 1},      // a lone 4-byte lead counts one: 519
        {"/" + std::string(514, 'd') + "\xF0\x9F\x98" + "d", 0},  // a cut 4-byte sequence, 3 bytes: 520
        {"/" + std::string(515, 'd') + "\xED\xA0\x80", 0},  // an encoded surrogate, 3 bytes: 520
        {"/" + std::string(516, 'd') + "\xC0\xAF", 0},       // an overlong '/', 2 bytes: 520
        {"/" + std::string(515, 'd') + "\xC0\xAF", 1},       // 519
    };
    for (const Case& c : cases) {
        setenv("XDG_RUNTIME_DIR", c.folder.c_str(), 1);
        EXPECT_EQ(MakeLog()->m_bEnabled, c.enabled) << c.folder.size() << " bytes";
    }

    setenv("XDG_RUNTIME_DIR", ("/" + std::string(518, 'd')).c_str(), 1);
    auto tooLong = MakeLog();
    EXPECT_EQ(tooLong->m_bEnabled, 0);
    AppendLogLine(*tooLong, "line");
    EXPECT_EQ(tooLong->Flush(), 0);
    EXPECT_EQ(tooLong->m_strPending, "2026-02-03 09:05:07 line\r\n");
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
}

}  // namespace
