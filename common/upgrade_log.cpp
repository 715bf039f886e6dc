#include "common/upgrade_log.h"

#include "common/text_codec.h"
#include "common/user_files.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// How long the writing at exit waits for another thread to let go of a log.
constexpr std::chrono::seconds kExitLockWait{5};

// How often the last flush tries the file's lock again while another holds it.
constexpr std::chrono::milliseconds kFileLockRetry{10};

// The last flush's wait; tests shorten it.
std::atomic<std::chrono::milliseconds::rep> g_lastFlushWaitMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(UPGRADE_LOG_LAST_FLUSH_WAIT).count()};

// The logs alive now. Never destroyed, so that it outlives every static
// object whose destructor may run before or after the writing at exit.
struct LiveLogs {
    std::mutex lock;
    std::vector<CUpgradeLog*> logs;
};

LiveLogs& Live()
{
    static LiveLogs* live = new LiveLogs;
    return *live;
}

// Cuts UTF-8 text after `maxChars` characters without splitting one.
void TruncateCharacters(std::string& text, size_t maxChars)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80 && chars++ == maxChars) {
            text.resize(i);
            return;
        }
    }
}

// Length of UTF-8 text in UTF-16 code units, as the system's wide paths
// count it: one per character, two for a character outside the basic plane
// (a four-byte sequence). Every byte that begins no well-formed sequence
// counts one, as the replacement character it would become.
size_t CountUtf16Units(const std::string& text)
{
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        units += length == 4 ? 2 : 1;
        i += length == 0 ? 1 : length;
    }
    return units;
}

// False with errno set when not all was written (EIO for a write of 0).
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Takes the file's lock, trying again until `wait` has passed while another
// holds it. False with errno set when it did not get it.
bool LockFile(int fd, std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(kFileLockRetry);
    }
}

// Why the log file could not be opened or written, in the user's words.
std::string FailureReason(int error)
{
    switch (error) {
    case EWOULDBLOCK:
        return "another program kept it locked";
    case ELOOP:
        return "it is a symbolic link";
    case EPERM:
        return "it is not a regular file of this user's own";
    default:
        return std::strerror(error);
    }
}

// Text that will not reach the log file, on stderr in one write: a line that
// names the file and says why, then the text as the file would have got it.
void TellStderr(const std::string& file, const std::string& why, const std::string& text)
{
    WriteAll(STDERR_FILENO, "The log file " + file + " could not be written (" + why + ")" +
                                (text.empty() ? std::string(".\n") : "; its lines follow:\n" + text));
}

}  // namespace

class CUpgradeLog::Hold {
public:
    explicit Hold(CUpgradeLog& log) : m_log(log)
    {
        m_log.m_lock.lock();
        m_log.m_holder.store(std::this_thread::get_id());
    }
    // Gives up after `wait`; Held() then says false.
    Hold(CUpgradeLog& log, std::chrono::milliseconds wait) : m_log(log)
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!(m_bHeld = m_log.m_lock.try_lock()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_bHeld)
            m_log.m_holder.store(std::this_thread::get_id());
    }
    ~Hold()
    {
        if (!m_bHeld)
            return;
        m_log.m_holder.store(std::thread::id());
        m_log.m_lock.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool Held() const { return m_bHeld; }

private:
    CUpgradeLog& m_log;
    bool m_bHeld = true;
};

CUpgradeLog::CUpgradeLog() : m_clock([] { return std::time(nullptr); })
{
    // A program may end through exit() with its log never destroyed: the
    // display gone, a library's exit. The lines gathered are written then.
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit(FlushLiveLogs);
        std::at_quick_exit(FlushLiveLogs);
    });
    std::string refusal;
    const std::string folder = GetUserTempFolder(&refusal);
    // Off, but not without a word: the lines would go nowhere.
    if (!refusal.empty())
        std::fprintf(stderr, "The upgrade log is off. %s\n", refusal.c_str());
    if (!folder.empty() && CountUtf16Units(folder) <= UPGRADE_LOG_FOLDER_MAX) {
        m_strFile = folder + UPGRADE_LOG_FILE_NAME;
        m_bEnabled = 1;
    }
    std::lock_guard<std::mutex> guard(Live().lock);
    Live().logs.push_back(this);
}

CUpgradeLog::~CUpgradeLog()
{
    {
        // Not while the writing at exit works on it.
        std::lock_guard<std::mutex> guard(Live().lock);
        auto& logs = Live().logs;
        logs.erase(std::remove(logs.begin(), logs.end(), this), logs.end());
    }
    FlushLast();
}

void CUpgradeLog::FlushLiveLogs()
{
    std::lock_guard<std::mutex> guard(Live().lock);
    for (CUpgradeLog* log : Live().logs)
        log->FlushAtExit();
}

void CUpgradeLog::FlushAtExit()
{
    // The exiting thread is inside an append or a flush of this very log, or
    // another thread kept it all the while: its text cannot be taken whole.
    std::optional<Hold> hold;
    if (m_holder.load() != std::this_thread::get_id())
        hold.emplace(*this, kExitLockWait);
    if (!hold || !hold->Held()) {
        if (m_bEnabled)
            TellStderr(m_strFile, "the program ended while its lines were being changed", {});
        return;
    }
    AppendStamped(UPGRADE_LOG_ENDED_AT_EXIT);
    FlushHeld(true);
}

void CUpgradeLog::SetClock(std::function<std::time_t()> clock)
{
    Hold hold(*this);
    m_clock = std::move(clock);
}

int CUpgradeLog::Flush()
{
    Hold hold(*this);
    return FlushHeld(false);
}

int CUpgradeLog::FlushLast()
{
    Hold hold(*this);
    return FlushHeld(true);
}

void CUpgradeLog::SetLastFlushWaitForTests(std::chrono::milliseconds wait) { g_lastFlushWaitMs.store(wait.count()); }

int CUpgradeLog::FlushHeld(bool last)
{
    if (!m_bEnabled || m_strPending.empty())
        return 0;

    // Like an open that shares nothing: while another holder has the file
    // locked, the text waits for the next flush. The last flush has no next
    // one: it waits a while, then gives the text to stderr.
    const auto wait = std::chrono::milliseconds(last ? g_lastFlushWaitMs.load() : 0);
    const int fd = OpenUserFile(m_strFile, O_APPEND);
    if (fd < 0 || !LockFile(fd, wait)) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        if (last) {
            TellStderr(m_strFile, FailureReason(error), ConvertToLocaleCodeset(m_strPending));
            m_strPending.clear();
        }
        return 0;
    }
    // A failed or short write loses that text from the log, which never stops
    // an upgrade; stderr gets it whole.
    const std::string bytes = ConvertToLocaleCodeset(m_strPending);
    if (!WriteAll(fd, bytes)) {
        const int error = errno;
        TellStderr(m_strFile, FailureReason(error), bytes);
    }
    close(fd);
    m_strPending.clear();
    return 1;
}

int AppendLogLine(CUpgradeLog& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        message.assign(buffer.data(), static_cast<size_t>(needed));
        TruncateCharacters(message, UPGRADE_LOG_MESSAGE_MAX);
    }
    va_end(args);

    CUpgradeLog::Hold hold(log);
    log.AppendStamped(message);
    return 1;
}

void CUpgradeLog::AppendStamped(const std::string& message)
{
    const std::time_t now = m_clock();
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    const size_t stampLen = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

    m_strPending.append(stamp, stampLen);
    m_strPending.append(message);
    m_strPending.append("\r\n");
}
