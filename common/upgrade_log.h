#pragma once
// The upgrade log: timestamped lines gathered in memory and appended to
// "KyxUpgradeLog.txt" in the user's temporary folder at each flush.

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

inline constexpr const char* UPGRADE_LOG_FILE_NAME = "KyxUpgradeLog.txt";
// Longest temporary-folder path the log accepts, in UTF-16 code units (not
// bytes: one per character, two for a character outside the basic plane),
// with its closing '/' (a 520-unit buffer with its terminator); a longer one
// disables the log.
inline constexpr size_t UPGRADE_LOG_FOLDER_MAX = 519;
// Longest message of one line, in characters; longer ones are cut.
inline constexpr size_t UPGRADE_LOG_MESSAGE_MAX = 1039;

class CUpgradeLog {
public:
    CUpgradeLog();
    ~CUpgradeLog();
    CUpgradeLog(const CUpgradeLog&) = delete;
    CUpgradeLog& operator=(const CUpgradeLog&) = delete;

    // Appends the pending text to the log file, converted to the locale's
    // codeset. Returns 1 when it wrote, 0 when there was nothing to write or
    // the file could not be opened (the text then waits for the next flush).
    int Flush();

    // The clock that stamps each line (time() unless a test sets another).
    void SetClock(std::function<std::time_t()> clock);

    std::string m_strPending;  // lines gathered since the last flush that wrote them
    std::string m_strFile;     // full path of the log file
    uint8_t m_bEnabled = 0;    // 1 when the path is known

private:
    friend int AppendLogLine(CUpgradeLog& log, const char* format, ...);

    std::function<std::time_t()> m_clock;
    // The Check thread and the upgrade worker never log at the same time, but
    // the lock makes that a guarantee rather than a convention.
    std::mutex m_lock;
};

// Appends "%Y-%m-%d %H:%M:%S " + the formatted message + "\r\n" to the pending
// text. A text from outside that may hold '%' goes in as the argument of "%s",
// never as the format. Always returns 1.
int AppendLogLine(CUpgradeLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
