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
#include <vector>

namespace {

// How long the writing at exit waits for another thread to let go of a log.
constexpr std::chrono::seconds kExitLockWait{5};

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

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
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
    Flush();
}

void CUpgradeLog::FlushLiveLogs()
{
    std::lock_guard<std::mutex> guard(Live().lock);
    for (CUpgradeLog* log : Live().logs)
        log->FlushAtExit();
}

void CUpgradeLog::FlushAtExit()
{
    // The exiting thread is inside an append or a flush of this very log.
    if (m_holder.load() == std::this_thread::get_id())
        return;
    Hold hold(*this, kExitLockWait);
    if (!hold.Held())
        return;
    AppendStamped(UPGRADE_LOG_ENDED_AT_EXIT);
    FlushHeld();
}

void CUpgradeLog::SetClock(std::function<std::time_t()> clock)
{
    Hold hold(*this);
    m_clock = std::move(clock);
}

int CUpgradeLog::Flush()
{
    Hold hold(*this);
    return FlushHeld();
}

int CUpgradeLog::FlushHeld()
{
    if (!m_bEnabled || m_strPending.empty())
        return 0;

    const int fd = OpenUserFile(m_strFile, O_APPEND);
    if (fd < 0)
        return 0;
    // Like an open that shares nothing: while another holder has the file
    // locked, the text waits for the next flush.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    // A failed or short write loses that text; the log never stops an upgrade.
    WriteAll(fd, ConvertToLocaleCodeset(m_strPending));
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
