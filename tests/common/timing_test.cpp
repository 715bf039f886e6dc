/*
 * Checks the process-wide timing settings. A wait divisor shortens every wait that goes through
 * ScaleWait but leaves zero and INFINITE alone. A sleep observer sees each SleepMs pause, and a
 * wait observer sees each scaled wait, both with the unscaled time. Because all of these are
 * global, each test restores a divisor of 1 and removes its observer.
 */
#include "common/timing.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(ScaleWait, DividesWaitsButKeepsInfiniteAndZero)
{
    struct Case {
        uint32_t divisor, ms, expected;
    };
    // 50 / 100 gives 1, not 0, so a nonzero wait stays nonzero. A divisor of 0 acts as 1, so
    // nothing is divided by zero.
    const Case cases[] = {
        {1, 3000, 3000}, {100, 3000, 30}, {100, 50, 1}, {100, 0, 0}, {100, INFINITE, INFINITE}, {0, 200, 200},
    };
    for (const Case& c : cases) {
        SetWaitDivisor(c.divisor);
        EXPECT_EQ(ScaleWait(c.ms), c.expected) << c.divisor << " " << c.ms;
    }
    SetWaitDivisor(1);
}

TEST(GetTickCount, ElapsedTimeIsComputedAcrossTheWrap)
{
    const uint32_t start = 0xFFFFFF00u;
    const uint32_t now = 0x00000010u;
    // The unsigned subtraction wraps, so 0x10 − 0xFFFFFF00 is 0x110 even though the counter passed
    // zero.
    EXPECT_EQ(static_cast<uint32_t>(now - start), 0x110u);
    const uint32_t a = GetTickCount();
    SleepMs(2);
    EXPECT_GE(static_cast<uint32_t>(GetTickCount() - a), 1u);
}

// The observer lambdas capture nothing, so what they see is recorded in these globals.
std::atomic<uint32_t> g_observedMs{0};
std::atomic<int> g_observedCount{0};

TEST(SleepObserver, SeesEveryPauseUnscaledUntilRemoved)
{
    SetWaitDivisor(1000);
    SetSleepObserver([](uint32_t ms) {
        g_observedMs.store(ms);
        ++g_observedCount;
    });
    // Even with the divisor at 1000, the observer records 200 and then 3000. The 100 ms pause
    // after removal is not counted, so the count is 2.
    SleepMs(200);
    SleepMs(3000);
    SetSleepObserver(nullptr);
    SleepMs(100);
    SetWaitDivisor(1);
    EXPECT_EQ(g_observedCount.load(), 2);
    EXPECT_EQ(g_observedMs.load(), 3000u);
}

std::atomic<uint32_t> g_waitMs{0};
std::atomic<int> g_waitCount{0};

// Time-outs and limits reach the wait observer unscaled; pauses do not.
TEST(WaitObserver, SeesEveryScaledWaitButNoPauseUntilRemoved)
{
    SetWaitDivisor(1000);
    SetWaitObserver([](uint32_t ms) {
        g_waitMs.store(ms);
        ++g_waitCount;
    });
    // ScaleWait returns the scaled 240, but the observer gets 240000. The SleepMs call in between
    // does not reach this observer.
    EXPECT_EQ(ScaleWait(240000), 240u);
    SleepMs(200);
    EXPECT_EQ(ScaleWait(8000), 8u);
    SetWaitObserver(nullptr);
    ScaleWait(100);
    SetWaitDivisor(1);
    EXPECT_EQ(g_waitCount.load(), 2);
    EXPECT_EQ(g_waitMs.load(), 8000u);
}

}  // namespace
