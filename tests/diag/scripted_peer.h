#pragma once
// Test support for the diagnostic protocol: a scripted peer on loopback that
// stands in for the router and the wireless module, a record of the retry
// pauses, and the log's messages without their time stamps.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFramedChannel;
class CUpgradeLog;

namespace diagtest {

using Bytes = std::vector<uint8_t>;

struct CReceivedFrame {
    Bytes payload;
    bool bLeadingFlag = false;  // the frame began with a flag of its own
};

// A TCP server on 127.0.0.1 and an ephemeral port. It unframes every frame
// that arrives and answers the n-th one with the n-th step of its script: zero
// or more reply frames (payloads, framed here). Frames beyond the script get
// no answer. Its thread ends with the object, or by itself after two minutes.
class CScriptedPeer {
public:
    using Step = std::vector<Bytes>;

    CScriptedPeer();
    ~CScriptedPeer();
    CScriptedPeer(const CScriptedPeer&) = delete;
    CScriptedPeer& operator=(const CScriptedPeer&) = delete;

    bool Listening() const { return m_listenFd >= 0; }
    uint16_t Port() const { return m_nPort; }

    // Replaces the script; the next frame received takes its first step.
    void SetScript(std::vector<Step> script);
    // A copy of every valid frame received since the last SetScript.
    std::vector<CReceivedFrame> Received();
    // Waits at most timeoutMs (real time) until `count` frames have arrived.
    bool WaitReceived(size_t count, uint32_t timeoutMs);
    // Frames that failed their check sequence.
    size_t BadFrames();

private:
    void Run();
    void Serve(int fd);
    void OnFrame(int fd, const uint8_t* bytes, uint32_t count, bool leadingFlag);

    int m_listenFd = -1;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Step> m_script;          // guarded by m_lock
    size_t m_nNextStep = 0;              // guarded by m_lock
    std::vector<CReceivedFrame> m_received;  // guarded by m_lock
    size_t m_nBadFrames = 0;             // guarded by m_lock
    std::thread m_thread;
};

// Records every SleepMs on the calling threads; Pauses counts those of
// `ms` milliseconds made on the thread that calls it since Clear.
class CPauseRecorder {
public:
    CPauseRecorder();
    ~CPauseRecorder();
    void Clear();
    int Pauses(uint32_t ms);
};

// The messages of the log's pending lines, each checked for its 20-character
// time stamp ("YYYY-MM-DD HH:MM:SS ") and its CR LF, which are removed. A line
// without them is returned whole, prefixed with "BAD LINE: ".
std::vector<std::string> LogMessages(const CUpgradeLog& log);
// The same for a log text (the pending text, or a log file's contents).
std::vector<std::string> LogMessages(const std::string& text);

// A frame payload from a list of byte values.
Bytes B(std::initializer_list<int> bytes);
// `size` bytes that begin with `head` and continue with `fill`.
Bytes Padded(std::initializer_list<int> head, size_t size, uint8_t fill = 0);

// Writes a filter into the channel's response queue and resets its event, as
// every command does before its first frame.
void SetFilter(CFramedChannel& channel, const Bytes& prefix);

// The wait divisor of these tests: 3000 ms read time-outs become 300 ms.
inline constexpr uint32_t kWaitDivisor = 10;

}  // namespace diagtest
