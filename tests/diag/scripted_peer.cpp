#include "scripted_peer.h"

#include "common/hdlc.h"
#include "common/timing.h"
#include "common/upgrade_log.h"
#include "transport/framed_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <utility>

namespace diagtest {

namespace {

// This poll timeout bounds how long Run and Serve take to notice m_bStop.
constexpr int kPollMs = 20;
// The accept loop and each connection loop both give up after this long, even if m_bStop is never
// set.
constexpr auto kLifetime = std::chrono::minutes(2);
// Bytes past this count in one frame are dropped instead of growing the buffer.
constexpr uint32_t kFrameMax = 4096;  // bytes between two flags

// The loop is needed because send may take only part of the data. EINTR retries the send.
// MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE, so that case shows up as a false
// return instead.
bool SendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

// Binding port 0 lets the system pick a free port, and getsockname reads that port back for
// Port(). On any failure m_listenFd stays -1, Listening() is false and no thread starts.
CScriptedPeer::CScriptedPeer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_nPort = ntohs(addr.sin_port);
    // The thread starts last, so Run sees m_listenFd and m_nPort already set.
    m_thread = std::thread([this] { Run(); });
}

// m_bStop is set before the join, so Run and Serve leave within about one poll interval. The
// listening socket is closed only after the thread that polls it has ended.
CScriptedPeer::~CScriptedPeer()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

// The step counter, the received frames and the bad count are all reset under the lock. Frames
// from an earlier script therefore cannot satisfy a later WaitReceived.
void CScriptedPeer::SetScript(std::vector<Step> script)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_script = std::move(script);
    m_nNextStep = 0;
    m_received.clear();
    m_nBadFrames = 0;
}

// A copy is returned so the test can read it while the peer thread keeps appending.
std::vector<CReceivedFrame> CScriptedPeer::Received()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

size_t CScriptedPeer::BadFrames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nBadFrames;
}

// The predicate is checked again on each notify from OnFrame. It counts frames since the last
// SetScript, and the call returns false if fewer than count have arrived by the timeout.
bool CScriptedPeer::WaitReceived(size_t count, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

// Connections are served one after another. While Serve runs, further connections wait in the
// listen backlog of 4.
void CScriptedPeer::Run()
{
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (!m_bStop && std::chrono::steady_clock::now() < end) {
        pollfd wait{m_listenFd, POLLIN, 0};
        if (::poll(&wait, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Serve(fd);
        ::close(fd);
    }
}

// A flag that arrives while the frame is empty is counted as a leading flag, and a flag after data
// ends the frame. For example, 7E 01 02 7E 03 7E gives frame 01 02 with leadingFlag true, then
// frame 03 with leadingFlag false. The flag that closed the first frame reset flagsBefore, so it
// does not count as a leading flag of the next.
void CScriptedPeer::Serve(int fd)
{
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    std::vector<uint8_t> frame;
    size_t flagsBefore = 0;  // flags since the last frame ended, before its first byte
    bool leadingFlag = false;
    while (!m_bStop && std::chrono::steady_clock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, kPollMs) <= 0)
            continue;
        uint8_t buffer[2048];
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        // EINTR and EAGAIN only go back to polling. Zero or any other error returns to Run, and an
        // unfinished frame is thrown away.
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
            return;  // the channel closed its connection
        for (ssize_t i = 0; i < count; ++i) {
            const uint8_t byte = buffer[i];
            if (byte == HDLC_FLAG) {
                if (frame.empty()) {
                    ++flagsBefore;
                    continue;
                }
                OnFrame(fd, frame.data(), static_cast<uint32_t>(frame.size()), leadingFlag);
                frame.clear();
                flagsBefore = 0;
                continue;
            }
            if (frame.empty())
                leadingFlag = flagsBefore > 0;
            // Once the frame holds kFrameMax bytes, further bytes are dropped, but the frame still
            // ends at the next flag.
            if (frame.size() < kFrameMax)
                frame.push_back(byte);
        }
    }
}

// A frame that decodes to zero length is counted as bad and uses up no script step. A good frame
// is recorded and takes the step at m_nNextStep. Frames beyond the script get an empty step, but
// the counter still moves on.
void CScriptedPeer::OnFrame(int fd, const uint8_t* bytes, uint32_t count, bool leadingFlag)
{
    std::vector<uint8_t> decoded(count);
    const uint32_t length = HdlcDecode(bytes, count, decoded.data());
    Step step;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (length == 0) {
            ++m_nBadFrames;
            return;
        }
        decoded.resize(length);
        m_received.push_back({decoded, leadingFlag});
        if (m_nNextStep < m_script.size())
            step = m_script[m_nNextStep];
        ++m_nNextStep;
    }
    // The replies are sent outside the lock, so Received and WaitReceived are not held up by
    // socket writes. Each reply is framed on its own, and a failed send is ignored.
    for (const Bytes& reply : step) {
        std::vector<uint8_t> out(static_cast<size_t>(HdlcMaxFrameSize(reply.size())));
        const int32_t framed = HdlcEncode(reply.data(), static_cast<uint32_t>(reply.size()), out.data(), 0);
        SendAll(fd, out.data(), static_cast<size_t>(framed));
    }
    // Counted after the replies went, so a test that waits for this frame
    // also finds its replies on their way.
    m_cond.notify_all();
}

namespace {

// Every CPauseRecorder shares this list, and RecordPause appends to it from whichever thread
// sleeps.
std::mutex g_pauseLock;
std::vector<std::pair<std::thread::id, uint32_t>> g_pauses;

void RecordPause(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(g_pauseLock);
    g_pauses.emplace_back(std::this_thread::get_id(), ms);
}

}  // namespace

// The list is cleared before the observer is installed, so counting starts with this object. The
// destructor removes the observer but leaves the recorded pauses in place.
CPauseRecorder::CPauseRecorder()
{
    Clear();
    SetSleepObserver(&RecordPause);
}

CPauseRecorder::~CPauseRecorder() { SetSleepObserver(nullptr); }

void CPauseRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(g_pauseLock);
    g_pauses.clear();
}

// Only entries made by the calling thread with exactly this length are counted. For example, with
// records (T,100), (T,300) and (U,100), Pauses(100) on thread T gives 1.
int CPauseRecorder::Pauses(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(g_pauseLock);
    int count = 0;
    for (const auto& [thread, length] : g_pauses)
        count += thread == std::this_thread::get_id() && length == ms ? 1 : 0;
    return count;
}

std::vector<std::string> LogMessages(const CUpgradeLog& log)
{
    return LogMessages(log.m_strPending);
}

// Lines are split at CR LF. A line whose stamp matches loses its first 20 characters: 19 of date
// and time plus the space. A final piece with no CR LF is always reported as a BAD LINE, while a
// text that ends in CR LF adds no empty line. For example, "x\r\n" gives "BAD LINE: x".
std::vector<std::string> LogMessages(const std::string& text)
{
    static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos || !std::regex_search(line, stamp))
            messages.push_back("BAD LINE: " + line);
        else
            messages.push_back(line.substr(20));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return messages;
}

// The cast keeps only the low byte of each int, so 0x17E becomes 0x7E.
Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// resize appends fill up to size. A head longer than size is cut down to size.
Bytes Padded(std::initializer_list<int> head, size_t size, uint8_t fill)
{
    Bytes out = B(head);
    out.resize(size, fill);
    return out;
}

// This writes into the channel's m_queue directly, bypassing any command.
void SetFilter(CFramedChannel& channel, const Bytes& prefix)
{
    channel.m_queue.SetFilter(prefix.data(), static_cast<uint32_t>(prefix.size()));
}

}  // namespace diagtest
