#pragma once
// A thread event of mutex and condition variable: auto-reset (one wait
// consumes one signal) or manual-reset (stays signalled until Reset).

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CEvent {
public:
    explicit CEvent(bool manualReset = false, bool initiallySet = false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // Waits at most timeoutMs milliseconds (INFINITE: no limit, 0: just tests).
    // True when the event was signalled; an auto-reset event is then reset.
    bool Wait(uint32_t timeoutMs);

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_bSignalled;
    const bool m_bManualReset;
};
