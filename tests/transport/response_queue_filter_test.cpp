// The filter change and the push of a frame that arrives meanwhile: the
// reader tests a late reply against the old filter while the sender sets the
// next command's filter. The test stops the reader between its test of the
// frame and its signal (the queue's seam for tests) and lets the sender try
// to change the filter right there.

#include "transport/response_queue.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using loopback::Bytes;

// 02 and the block's address: a DIAG_Write acknowledgement.
Bytes Ack(uint32_t address)
{
    return {0x02, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

void SetFilter(CResponseQueue& queue, const Bytes& prefix)
{
    queue.SetFilter(prefix.data(), static_cast<uint32_t>(prefix.size()));
}

bool Push(CResponseQueue& queue, const Bytes& frame)
{
    return queue.PushFrame(frame.data(), static_cast<uint32_t>(frame.size()));
}

// Waits at most timeoutMs (real time) until flag is set.
bool WaitFor(const std::atomic<bool>& flag, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct ChangeCase {
    const char* name;
    Bytes oldFilter;
    Bytes lateReply;  // fits the old filter, not the new one
    Bytes newFilter;
    Bytes reply;      // the new command's own reply
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ResponseQueueFilterChange : public ::testing::TestWithParam<ChangeCase> {};

// A late duplicate acknowledgement of block k must not wake block k+1's first
// wait: with the push's test and signal on one side and the filter and reset
// on the other, the signal either comes before the reset, which clears it, or
// the frame is tested against the new filter, which it does not fit.
TEST_P(ResponseQueueFilterChange, SignalOfAFrameTestedAgainstTheOldFilterDoesNotOutliveTheChange)
{
    const ChangeCase& c = GetParam();
    CResponseQueue queue;
    SetFilter(queue, c.oldFilter);

    std::atomic<bool> changed{false};
    std::atomic<bool> inSeam{false};
    std::thread sender;
    queue.m_onFrameFits = [&] {
        inSeam = true;
        sender = std::thread([&] {
            SetFilter(queue, c.newFilter);
            changed = true;
        });
        // The sender gets its chance to change the filter between this
        // push's test and its signal; a queue that keeps the two together
        // makes it wait for the signal (the wait here then runs out).
        WaitFor(changed, 200);
    };
    ASSERT_TRUE(Push(queue, c.lateReply));  // this thread is the reader
    ASSERT_TRUE(inSeam) << "the late reply did not fit the old filter";
    sender.join();
    queue.m_onFrameFits = nullptr;
    ASSERT_TRUE(changed);

    // The new command's first wait: nothing that fits has come.
    EXPECT_FALSE(queue.m_frameEvent.Wait(0)) << "the late reply's signal outlived the filter change";
    // Its own reply wakes it, and is the one delivered.
    ASSERT_TRUE(Push(queue, c.reply));
    uint8_t buffer[16];
    uint32_t length = 0;
    ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 1000));
    EXPECT_EQ(Bytes(buffer, buffer + length), c.reply);
    EXPECT_EQ(queue.GetCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseQueueFilterChange,
    ::testing::Values(
        ChangeCase{"late_acknowledgement_of_the_block_before", Ack(0x00101000), Ack(0x00101000), Ack(0x00102000),
                   Ack(0x00102000)},
        ChangeCase{"late_reply_of_the_command_before", {0x4B, 0xC9, 0x03, 0xFF}, {0x4B, 0xC9, 0x03, 0xFF, 0x41},
                   {0x3A}, {0x3A}}),
    [](const auto& row) { return std::string(row.param.name); });

// A frame that fits the new filter and is pushed while it is set is signalled
// (after the reset, never before it).
TEST(ResponseQueueNewFilter, FrameThatFitsTheNewFilterIsSignalledAfterTheChange)
{
    CResponseQueue queue;
    SetFilter(queue, Ack(0x1000));
    ASSERT_TRUE(Push(queue, Ack(0x1000)));
    SetFilter(queue, Ack(0x2000));
    EXPECT_FALSE(queue.m_frameEvent.Wait(0));
    ASSERT_TRUE(Push(queue, Ack(0x2000)));
    uint8_t buffer[8];
    uint32_t length = 0;
    ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 1000));
    EXPECT_EQ(Bytes(buffer, buffer + length), Ack(0x2000));
}

}  // namespace
