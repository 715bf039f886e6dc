#pragma once
// The upgrade log: timestamped lines gathered in memory and appended to
// "KyxUpgradeLog.txt" in the user's temporary folder at each flush, and by
// every log still alive when the process ends through exit() (a library's
// exit, the display lost), whose owner is then never destroyed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

inline constexpr const char* UPGRADE_LOG_FILE_NAME = "KyxUpgradeLog.txt";
// Longest temporary-folder path the log accepts, in UTF-16 code units (not
// bytes: one per character, two for a character outside the basic plane),
// with its closing '/' (a 520-unit buffer with its terminator); a longer one
// disables the log.
inline constexpr size_t UPGRADE_LOG_FOLDER_MAX = 519;
// Longest message of one line, in characters; longer ones are cut.
inline constexpr size_t UPGRADE_LOG_MESSAGE_MAX = 1039;

// Logged by a log that is still alive when the process exits.
inline constexpr const char* UPGRADE_LOG_ENDED_AT_EXIT = "The program ended without closing its window";

// How long the last flush waits for another holder of the file (a new start
// of the program writing its own lines) to let go of it. An ordinary flush
// does not wait: the next one writes the text.
inline constexpr std::chrono::seconds UPGRADE_LOG_LAST_FLUSH_WAIT{5};

class CUpgradeLog {
public:
    // The first log made also sets up the writing at the process's exit.
    CUpgradeLog();
    ~CUpgradeLog();
    CUpgradeLog(const CUpgradeLog&) = delete;
    CUpgradeLog& operator=(const CUpgradeLog&) = delete;

    // Appends the pending text to the log file, converted to the locale's
    // codeset. Returns 1 when it wrote, 0 when there was nothing to write or
    // the file could not be opened or was locked by another (the text then
    // waits for the next flush). A write that fails loses the text from the
    // log; it goes to stderr instead.
    int Flush();

    // The flush that no other follows (the destructor's, the writing at exit,
    // the program's own before it ends itself): waits up to
    // UPGRADE_LOG_LAST_FLUSH_WAIT for the file's lock, and writes to stderr
    // what it still cannot write to the file, after a line that names the
    // file and the reason; the pending text is then empty. Returns as Flush.
    int FlushLast();

    // Replaces UPGRADE_LOG_LAST_FLUSH_WAIT from now on (tests).
    static void SetLastFlushWaitForTests(std::chrono::milliseconds wait);

    // The clock that stamps each line (time() unless a test sets another).
    void SetClock(std::function<std::time_t()> clock);

    // Registered with atexit and at_quick_exit by the first log; also for a
    // program's own way out at exit. Every log alive now logs why its lines
    // stop there and writes them.
    static void FlushLiveLogs();

    std::string m_strPending;  // lines gathered since the last flush that wrote them
    std::string m_strFile;     // full path of the log file
    uint8_t m_bEnabled = 0;    // 1 when the path is known

private:
    friend int AppendLogLine(CUpgradeLog& log, const char* format, ...);
    // m_lock held, with its holder known to FlushAtExit.
    class Hold;

    // Logs why the lines stop and writes them by FlushLast. Skipped, with a
    // line on stderr, when the exiting thread holds the lock (the text may be
    // half-changed); waits a bounded time for another holder.
    void FlushAtExit();
    // Stamps `message` and appends it as a line; m_lock held.
    void AppendStamped(const std::string& message);
    // Flush (or, when `last`, FlushLast) with m_lock held.
    int FlushHeld(bool last);

    std::function<std::time_t()> m_clock;
    // The Check thread and the upgrade worker never log at the same time, but
    // the lock makes that a guarantee rather than a convention.
    std::mutex m_lock;
    std::atomic<std::thread::id> m_holder{};
};

// Appends "%Y-%m-%d %H:%M:%S " + the formatted message + "\r\n" to the pending
// text. A text from outside that may hold '%' goes in as the argument of "%s",
// never as the format. Always returns 1.
int AppendLogLine(CUpgradeLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
