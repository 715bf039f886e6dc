#pragma once
// Clock and waits. Every protocol wait and pause of the program goes through
// SleepMs or ScaleWait, so tests can run the long time-outs and retry pauses at
// a fraction of their real length (SetWaitDivisor) while the program keeps the
// real values.

#include <cstdint>

inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

// Milliseconds of a steady clock as an unsigned 32-bit count that wraps, so
// elapsed times are computed as (now - start) in 32-bit arithmetic.
uint32_t GetTickCount();

// Tests only: moves the tick count forward by `ms` at once, as if that much
// time had passed at that point, so that tests can see which span a measured
// time counts.
void AdvanceTickCount(uint32_t ms);

// The wait to use for a protocol time-out or pause of `ms` milliseconds:
// ms divided by the divisor, at least 1 when ms is not 0. INFINITE stays.
uint32_t ScaleWait(uint32_t ms);

// Sleeps ScaleWait(ms) milliseconds.
void SleepMs(uint32_t ms);

// Tests only: divide every wait by `divisor` (1 = real time).
void SetWaitDivisor(uint32_t divisor);
uint32_t GetWaitDivisor();

// Tests only: a function that SleepMs calls, on the sleeping thread and before
// it sleeps, with the unscaled length of the pause, so that tests can count
// retry pauses. Null (the default) observes nothing.
using SleepObserver = void (*)(uint32_t ms);
void SetSleepObserver(SleepObserver observer);

// Tests only: a function that ScaleWait calls, on the calling thread, with the
// unscaled length of every time-out and limit it scales (a SleepMs pause goes
// to the sleep observer alone), so that tests can see which waits a step asks
// for. Null (the default) observes nothing.
using WaitObserver = void (*)(uint32_t ms);
void SetWaitObserver(WaitObserver observer);
