/*
 * Keeps the test hooks as atomics that any thread may set: a divisor that Scale applies to waits,
 * observers that SleepMs and ScaleWait call first, and an offset added to the tick count.
 */
#include "common/timing.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<uint32_t> g_waitDivisor{1};
std::atomic<SleepObserver> g_sleepObserver{nullptr};
std::atomic<WaitObserver> g_waitObserver{nullptr};
std::atomic<uint32_t> g_tickOffset{0};

uint32_t Scale(uint32_t ms)
{
    const uint32_t divisor = g_waitDivisor.load(std::memory_order_relaxed);
    // For 5000 ms and a divisor of 1000 this gives 5; for 3 ms and a divisor of 10 the quotient 0
    // becomes 1, so a real wait never turns into none.
    if (ms == INFINITE || ms == 0 || divisor <= 1)
        return ms;
    const uint32_t scaled = ms / divisor;
    return scaled == 0 ? 1 : scaled;
}
}

uint32_t GetTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, and adding the offset wraps the same way.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
           g_tickOffset.load();
}

void AdvanceTickCount(uint32_t ms) { g_tickOffset.fetch_add(ms); }

uint32_t ScaleWait(uint32_t ms)
{
    if (const WaitObserver observer = g_waitObserver.load())
        observer(ms);
    return Scale(ms);
}

void SleepMs(uint32_t ms)
{
    if (const SleepObserver observer = g_sleepObserver.load())
        observer(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(Scale(ms)));
}

void SetWaitDivisor(uint32_t divisor) { g_waitDivisor.store(divisor == 0 ? 1 : divisor); }

uint32_t GetWaitDivisor() { return g_waitDivisor.load(); }

void SetSleepObserver(SleepObserver observer) { g_sleepObserver.store(observer); }

void SetWaitObserver(WaitObserver observer) { g_waitObserver.store(observer); }
