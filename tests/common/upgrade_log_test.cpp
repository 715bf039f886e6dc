#include "common/upgrade_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// 2026-02-03 09:05:07 UTC.
constexpr std::time_t kFixedTime = 1770109507;

std::unique_ptr<CUpgradeLog> MakeFixedLog()
{
    auto log = std::make_unique<CUpgradeLog>();
    log->SetClock([] { return kFixedTime; });
    return log;
}

// Spins (bounded, about 20 s) until `done`; false when it never came.
bool WaitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 20000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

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

    std::unique_ptr<CUpgradeLog> MakeLog() { return MakeFixedLog(); }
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

// The process ends through exit() or quick_exit() (a library's exit, the
// display lost) with a log still alive: its pending lines reach the file
// once, each whole, followed by the line that says the program ended there.
// Each case runs in a child process that ends itself; `expected` is the whole
// file afterwards.
TEST_F(UpgradeLogTest, LinesOfALogStillAliveReachTheFileAtExit)
{
    const std::string stamp = "2026-02-03 09:05:07 ";
    const std::string ended = stamp + UPGRADE_LOG_ENDED_AT_EXIT + "\r\n";
    struct Case {
        const char* name;
        std::function<void()> body;  // ends the child
        std::function<bool(const std::string&)> expected;
    };
    const Case cases[] = {
        {"exit() with lines gathered",
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "gathered");
             std::exit(3);
         },
         [&](const std::string& file) { return file == stamp + "gathered\r\n" + ended; }},
        {"quick_exit() with lines gathered",
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "gathered");
             std::quick_exit(3);
         },
         [&](const std::string& file) { return file == stamp + "gathered\r\n" + ended; }},
        {"lines already written are not written again",
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "first");
             log->Flush();
             AppendLogLine(*log, "second");
             std::exit(3);
         },
         [&](const std::string& file) { return file == stamp + "first\r\n" + stamp + "second\r\n" + ended; }},
        {"a log destroyed before the exit adds nothing",
         [] {
             {
                 auto log = MakeFixedLog();
                 AppendLogLine(*log, "closed");
             }
             std::exit(3);
         },
         [&](const std::string& file) { return file == stamp + "closed\r\n"; }},
        {"another thread inside an append: the exit waits for its line",
         [&] {
             auto log = MakeFixedLog();
             std::atomic<bool> inside{false};
             log->SetClock([&] {
                 inside = true;
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                 return kFixedTime;
             });
             std::thread([&] { AppendLogLine(*log, "slow"); }).detach();
             if (WaitUntil([&] { return inside.load(); }))
                 std::exit(3);
         },
         [&](const std::string& file) { return file == stamp + "slow\r\n" + ended; }},
        {"another thread appending all the while",
         [&] {
             auto log = MakeFixedLog();
             std::atomic<int> appended{0};
             std::thread([&] {
                 for (int i = 0; i < 10000000; ++i) {
                     AppendLogLine(*log, "line %d", i);
                     appended = i + 1;
                 }
             }).detach();
             if (WaitUntil([&] { return appended.load() >= 1000; }))
                 std::exit(3);
         },
         [&](const std::string& file) {
             // Lines 0, 1, 2, ... each once and whole, then the end.
             std::istringstream in(file);
             std::string line;
             int next = 0;
             while (std::getline(in, line)) {
                 if (line + "\n" == ended)
                     return next >= 1000 && in.peek() == EOF;
                 if (line != stamp + "line " + std::to_string(next++) + "\r")
                     return false;
             }
             return false;
         }},
        {"exit() from the thread that holds the log's lock",
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "written before");
             log->Flush();
             AppendLogLine(*log, "half-way");
             // Called with the lock held: the text may be half-changed, so it
             // is left alone, and the exit is not held up.
             log->SetClock([]() -> std::time_t { std::exit(3); });
             AppendLogLine(*log, "never");
         },
         [&](const std::string& file) { return file == stamp + "written before\r\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(LogPath());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            c.body();
            _exit(99);  // the case did not end the child
        }
        int status = -1;
        const bool exited = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
        if (!exited) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(exited) << "the child did not end";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
        const std::string file = ReadFile(LogPath());
        EXPECT_TRUE(c.expected(file)) << file.substr(0, 2000);
    }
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

// The last flush (the destructor's, the writing at exit) has no next one: it
// waits a while for another holder of the file, as a new start of the program
// writing its own lines, and what it still cannot write goes to stderr after a
// line that names the file and why. An ordinary flush does not wait. Each case
// runs in a child process whose stderr is kept; the parent holds the file's
// lock from before the child starts, for `heldMs` or until the child has ended.
TEST_F(UpgradeLogTest, LastFlushWaitsForTheFileAndGivesWhatItCannotWriteToStderr)
{
    const std::string stamp = "2026-02-03 09:05:07 ";
    const std::string line = stamp + "last words\r\n";
    const std::string ended = stamp + UPGRADE_LOG_ENDED_AT_EXIT + "\r\n";
    const auto cannot = [&](const std::string& why) {
        return "The log file " + LogPath().string() + " could not be written (" + why + "); its lines follow:\n";
    };
    const std::string locked = "another program kept it locked";
    constexpr int kNotHeld = 0;
    constexpr int kUntilTheEnd = -1;
    // The wait of a last flush where the lock stays held to the end.
    const auto shortWait = [] { CUpgradeLog::SetLastFlushWaitForTests(std::chrono::milliseconds(200)); };
    struct Case {
        const char* name;
        int heldMs;
        std::function<void()> prepare;  // before the child starts; may be empty
        std::function<void()> body;     // ends the child with 3
        std::string file;               // the log file afterwards
        std::string errors;             // the child's stderr
    };
    const Case cases[] = {
        {"the destructor, the file locked for 1 s: written when free", 1000, {},
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             log.reset();
             _exit(3);
         },
         line, ""},
        {"exit(), the file locked for 1 s: written when free", 1000, {},
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             std::exit(3);
         },
         line + ended, ""},
        {"an ordinary flush while locked: 0 at once and the text kept, the destructor writes it", 1000, {},
         [&] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             if (log->Flush() != 0 || log->m_strPending != line)
                 _exit(4);
             log.reset();
             _exit(3);
         },
         line, ""},
        {"the destructor, the file locked longer than the wait: stderr", kUntilTheEnd, {},
         [&] {
             shortWait();
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             log.reset();
             _exit(3);
         },
         "", cannot(locked) + line},
        {"exit(), the file locked longer than the wait: stderr", kUntilTheEnd, {},
         [&] {
             shortWait();
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             std::exit(3);
         },
         "", cannot(locked) + line + ended},
        {"the destructor, a folder at the log's path: stderr", kNotHeld,
         [&] { fs::create_directory(LogPath()); },
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             log.reset();
             _exit(3);
         },
         "", cannot("Is a directory") + line},
        {"the destructor, a symbolic link at the log's path: stderr", kNotHeld,
         [&] { fs::create_symlink(m_dir / "elsewhere.txt", LogPath()); },
         [] {
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             log.reset();
             _exit(3);
         },
         "", cannot("it is a symbolic link") + line},
        // The text may be half-changed: it stays out of the file, and stderr
        // says so.
        {"exit() from inside an append: one line on stderr", kNotHeld, {},
         [] {
             auto log = MakeFixedLog();
             log->SetClock([]() -> std::time_t { std::exit(3); });
             AppendLogLine(*log, "never");
         },
         "", "The log file " + LogPath().string() +
                 " could not be written (the program ended while its lines were being changed).\n"},
        // The file may not grow past 8 bytes: the write fails half-way, which
        // loses the text from the log (1, as written) but not from stderr.
        {"an ordinary flush whose write fails: 1, and the text on stderr", kNotHeld, {},
         [&] {
             const struct rlimit limit = {8, 8};
             signal(SIGXFSZ, SIG_IGN);
             if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                 _exit(5);
             auto log = MakeFixedLog();
             AppendLogLine(*log, "last words");
             if (log->Flush() != 1 || !log->m_strPending.empty())
                 _exit(4);
             _exit(3);
         },
         line.substr(0, 8), cannot("File too large") + line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(LogPath());
        if (c.prepare)
            c.prepare();
        int holder = -1;
        if (c.heldMs != kNotHeld) {
            holder = open(LogPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        int errors[2];
        ASSERT_EQ(pipe(errors), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The lock stays with the parent's copy alone.
            if (holder >= 0)
                close(holder);
            dup2(errors[1], STDERR_FILENO);
            close(errors[0]);
            close(errors[1]);
            c.body();
            _exit(99);  // the case did not end the child
        }
        close(errors[1]);
        const auto start = std::chrono::steady_clock::now();
        int status = -1;
        const bool exited = WaitUntil([&] {
            if (holder >= 0 && c.heldMs > 0 &&
                std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(c.heldMs)) {
                close(holder);
                holder = -1;
            }
            return waitpid(child, &status, WNOHANG) == child;
        });
        if (!exited) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        if (holder >= 0)
            close(holder);
        // The child has ended: its stderr is at its end.
        std::string said;
        char buffer[4096];
        for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(n));
        close(errors[0]);
        ASSERT_TRUE(exited) << "the child did not end";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status << ", stderr: " << said;
        EXPECT_EQ(said, c.errors);
        if (fs::is_regular_file(LogPath()))
            EXPECT_EQ(ReadFile(LogPath()), c.file);
        else
            EXPECT_EQ(c.file, "");
    }
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere.txt"));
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
