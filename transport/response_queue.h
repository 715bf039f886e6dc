#pragma once
// The response queue between the channel's reader thread, which stores every
// valid frame that arrives, and the one thread that sends a command and waits
// for its reply.
//
// The expected-response filter is m_expected, m_expectedLen and m_frameEvent.
// Before each command the sender calls SetFilter, which writes the prefix and
// its length and resets the event, and only then writes the command and reads
// the reply. SetFilter and the test and signal of a pushed frame run under
// m_csQueue, so a frame tested against the old filter while the filter changes
// has its signal set before the reset clears it: a late reply to the previous
// command never wakes the next command's wait. The filter's bytes are atomics
// so that a test that writes them directly stays well defined.

#include "transport/sync_event.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

inline constexpr int32_t QUEUE_MAX_FRAMES = 50;
inline constexpr uint32_t QUEUE_FILTER_MAX = 16;
inline constexpr uint8_t DIAG_REPLY_ACK = 0x02;
inline constexpr uint8_t DIAG_REPLY_NAK = 0x03;

struct FrameEntry {
    uint32_t nOffset = 0;  // where the frame starts in m_pFrameData
    uint32_t nLength = 0;
};

class CResponseQueue {
public:
    CResponseQueue();
    CResponseQueue(const CResponseQueue&) = delete;
    CResponseQueue& operator=(const CResponseQueue&) = delete;

    // Stores one frame (reader thread). False when it was dropped: 50 frames
    // stored already, or no memory. Sets m_frameEvent when the frame fits.
    bool PushFrame(const uint8_t* frame, uint32_t length);

    // The sender's one step before a command: the expected prefix (at most
    // QUEUE_FILTER_MAX bytes; length 0 lets every frame fit) and the reset of
    // m_frameEvent, which no concurrent PushFrame can come between.
    void SetFilter(const uint8_t* prefix, uint32_t length);

    // Waits at most timeoutMs (scaled, INFINITE: no limit) for a fitting frame,
    // copies the newest fitting one (cut to size) and empties the queue. False
    // on time-out or when nothing fits (queue emptied), or at once for a null
    // buffer or a size of 0 (queue left as it was).
    bool WaitFrame(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs);

    // Tests one frame against the current filter.
    bool MatchesPattern(const uint8_t* frame, uint32_t length) const;

    // Stored frames (for inspection; takes the lock).
    int32_t GetCount();

    std::array<FrameEntry, QUEUE_MAX_FRAMES> m_entries{};  // guarded by m_csQueue
    int32_t m_nCount = 0;                                // guarded by m_csQueue
    std::unique_ptr<uint8_t[]> m_pFrameData;             // guarded by m_csQueue
    uint32_t m_nCapacity = 0;                            // guarded by m_csQueue
    uint32_t m_nUsed = 0;                                // guarded by m_csQueue
    std::array<std::atomic<uint8_t>, QUEUE_FILTER_MAX> m_expected{};
    std::atomic<uint32_t> m_expectedLen{0};
    CEvent m_frameEvent{false, false};  // auto-reset
    std::mutex m_csQueue;

    // Tests only: called by PushFrame for a frame that fits, after the test
    // and before the signal, with m_csQueue held (it must not take it).
    std::function<void()> m_onFrameFits;

private:
    void EmptyLocked();
};
