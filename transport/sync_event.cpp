/*
 * Implements CEvent as a flag guarded by m_lock plus a condition variable. Set raises the flag,
 * and Wait sleeps until it is up, lowering it again for an auto-reset event.
 */
#include "transport/sync_event.h"

#include "common/timing.h"

#include <chrono>

CEvent::CEvent(bool manualReset, bool initiallySet) : m_bSignalled(initiallySet), m_bManualReset(manualReset) {}

void CEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bSignalled = true;
    }
    // A manual-reset signal stays up and so wakes every waiter; an auto-reset one is consumed by a
    // single wait.
    if (m_bManualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bSignalled = false;
}

bool CEvent::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto signalled = [this] { return m_bSignalled; };
    if (timeoutMs == INFINITE)
        m_cond.wait(lock, signalled);
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled))
        return false;
    if (!m_bManualReset)
        m_bSignalled = false;
    return true;
}
