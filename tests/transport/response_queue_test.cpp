#include "transport/response_queue.h"

#include "common/timing.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace {

using loopback::Bytes;
using Clock = std::chrono::steady_clock;

// Sets the filter the way every sender does: prefix and length, then the
// reset, in one step.
void SetFilter(CResponseQueue& queue, const Bytes& prefix)
{
    queue.SetFilter(prefix.data(), static_cast<uint32_t>(prefix.size()));
}

bool Push(CResponseQueue& queue, const Bytes& frame)
{
    return queue.PushFrame(frame.data(), static_cast<uint32_t>(frame.size()));
}

struct FilterCase {
    const char* name;
    Bytes filter;
    Bytes frame;
    bool fits;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ResponseQueueFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ResponseQueueFilter, MatchesPatternAndThePushSignal)
{
    const FilterCase& c = GetParam();
    CResponseQueue queue;
    SetFilter(queue, c.filter);
    EXPECT_EQ(queue.MatchesPattern(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.fits);

    // The push stores the frame either way and signals only a fitting one.
    ASSERT_TRUE(Push(queue, c.frame));
    uint8_t buffer[64];
    uint32_t length = 0;
    EXPECT_EQ(queue.WaitFrame(buffer, sizeof buffer, &length, 0), c.fits);
    if (c.fits) {
        EXPECT_EQ(Bytes(buffer, buffer + length), c.frame);
    }
    EXPECT_EQ(queue.GetCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseQueueFilter,
    ::testing::Values(
        // An acknowledgement with the block address (0x02 first).
        FilterCase{"ack_exact", {0x02, 0x01, 0x02, 0x03, 0x04}, {0x02, 0x01, 0x02, 0x03, 0x04}, true},
        FilterCase{"ack_longer", {0x02, 0x01, 0x02, 0x03, 0x04}, {0x02, 0x01, 0x02, 0x03, 0x04, 0x09}, true},
        FilterCase{"ack_one_byte", {0x02, 0x01, 0x02, 0x03, 0x04}, {0x02}, true},
        FilterCase{"ack_two_bytes", {0x02, 0x01, 0x02, 0x03, 0x04}, {0x02, 0x01}, true},
        FilterCase{"ack_refusal_3_bytes", {0x02, 0x01, 0x02, 0x03, 0x04}, {0x03, 0x77, 0x88}, true},
        FilterCase{"ack_short_differs", {0x02, 0x01, 0x02, 0x03, 0x04}, {0x02, 0x01, 0x05}, false},
        FilterCase{"ack_refusal_4_bytes", {0x02, 0x01, 0x02, 0x03, 0x04}, {0x03, 0x77, 0x88, 0x99}, false},
        // A diagnostic command's reply repeats the request's first bytes.
        FilterCase{"reply_exact", {0x4B, 0xC9, 0x03, 0xFF}, {0x4B, 0xC9, 0x03, 0xFF}, true},
        FilterCase{"reply_with_data", {0x4B, 0xC9, 0x03, 0xFF}, {0x4B, 0xC9, 0x03, 0xFF, 0x00, 0x41}, true},
        FilterCase{"error_reply", {0x4B, 0xC9, 0x03, 0xFF}, {0x13, 0x4B, 0xC9, 0x03, 0xFF}, true},
        FilterCase{"error_reply_14", {0x4B, 0xC9, 0x03, 0xFF}, {0x14, 0x4B, 0xC9, 0x03, 0xFF, 0x01}, true},
        FilterCase{"error_reply_18", {0x4B, 0xC9, 0x03, 0xFF}, {0x18, 0x4B, 0xC9, 0x03, 0xFF}, true},
        FilterCase{"error_reply_short", {0x4B, 0xC9, 0x03, 0xFF}, {0x13, 0x4B, 0xC9, 0x03}, false},
        FilterCase{"reply_short", {0x4B, 0xC9, 0x03, 0xFF}, {0x4B, 0xC9, 0x03}, false},
        FilterCase{"refusal_without_ack_filter", {0x4B, 0xC9, 0x03, 0xFF}, {0x03, 0x00, 0x00}, false},
        FilterCase{"reply_differs", {0x4B, 0xC9, 0x03, 0xFF}, {0x4B, 0xC9, 0x04, 0xFF}, false},
        // The router's result packet.
        FilterCase{"router_result", {0xFF}, {0xFF, 0x04, 0x00}, true},
        FilterCase{"no_filter", {}, {0x99}, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ResponseQueue, NewestFittingFrameWinsAndEveryFrameIsGoneAfterTheWait)
{
    CResponseQueue queue;
    SetFilter(queue, {0x4B, 0x01});
    ASSERT_TRUE(Push(queue, {0x4B, 0x01, 0xAA}));
    ASSERT_TRUE(Push(queue, {0x4B, 0x01, 0xBB}));
    ASSERT_TRUE(Push(queue, {0x77}));  // unrelated, after the fitting ones
    EXPECT_EQ(queue.GetCount(), 3);

    uint8_t buffer[16];
    uint32_t length = 0;
    ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 1000));
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x4B, 0x01, 0xBB}));
    EXPECT_EQ(queue.GetCount(), 0);

    // One wait consumed the signal; nothing is left to find.
    EXPECT_FALSE(queue.WaitFrame(buffer, sizeof buffer, &length, 20));
}

TEST(ResponseQueue, FiftyFramesAreStoredAndTheFiftyFirstIsDropped)
{
    CResponseQueue queue;
    SetFilter(queue, {0x55});
    for (int i = 0; i < QUEUE_MAX_FRAMES; ++i)
        ASSERT_TRUE(Push(queue, {0x10, static_cast<uint8_t>(i)}));
    EXPECT_FALSE(Push(queue, {0x55, 0x01})) << "the 51st, even a fitting one";
    EXPECT_EQ(queue.GetCount(), QUEUE_MAX_FRAMES);

    // The reply was lost; the sender's wait times out, which empties the
    // queue, and its next attempt gets through.
    uint8_t buffer[16];
    uint32_t length = 0;
    EXPECT_FALSE(queue.WaitFrame(buffer, sizeof buffer, &length, 20));
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_TRUE(Push(queue, {0x55, 0x02}));
    ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 1000));
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x55, 0x02}));
}

TEST(ResponseQueue, TimeOutReturnsFalseAndEmptiesTheQueue)
{
    CResponseQueue queue;
    SetFilter(queue, {0x4B});
    ASSERT_TRUE(Push(queue, {0x11, 0x22}));
    uint8_t buffer[16];
    uint32_t length = 1234;
    const auto start = Clock::now();
    EXPECT_FALSE(queue.WaitFrame(buffer, sizeof buffer, &length, 50));
    EXPECT_GE(loopback::ElapsedMs(start), 45u);
    EXPECT_EQ(length, 1234u) << "not written on failure";
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST(ResponseQueue, NullBufferOrSizeZeroFailsAtOnceAndLeavesTheQueue)
{
    CResponseQueue queue;
    ASSERT_TRUE(Push(queue, {0x01, 0x02}));
    uint8_t buffer[4];
    uint32_t length = 0;
    EXPECT_FALSE(queue.WaitFrame(nullptr, 4, &length, 60000));
    EXPECT_FALSE(queue.WaitFrame(buffer, 0, &length, 60000));
    EXPECT_EQ(queue.GetCount(), 1);
    EXPECT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 0)) << "the signal is still there";
}

TEST(ResponseQueue, FittingFrameLongerThanTheBufferIsCut)
{
    CResponseQueue queue;
    const Bytes frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(Push(queue, frame));
    uint8_t buffer[5];
    uint32_t length = 0;
    ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 1000));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 2, 3, 4, 5}));
}

TEST(ResponseQueue, SignalWhoseFrameNoLongerFitsEndsTheWaitAtOnce)
{
    CResponseQueue queue;
    SetFilter(queue, {0x4B});
    ASSERT_TRUE(Push(queue, {0x4B, 0x00}));
    // The filter changes without the reset that should follow it.
    queue.m_expected[0] = 0x26;
    uint8_t buffer[8];
    uint32_t length = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(queue.WaitFrame(buffer, sizeof buffer, &length, 60000));
    EXPECT_LT(loopback::ElapsedMs(start), 5000u);
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST(ResponseQueue, FrameBufferGrowsToTheExactSizeAndNeverShrinks)
{
    CResponseQueue queue;
    uint8_t buffer[64];
    uint32_t length = 0;
    EXPECT_EQ(queue.m_pFrameData, nullptr);
    ASSERT_TRUE(Push(queue, Bytes(10, 0x01)));
    EXPECT_EQ(queue.m_nCapacity, 10u);
    ASSERT_TRUE(Push(queue, Bytes(5, 0x02)));
    EXPECT_EQ(queue.m_nCapacity, 15u);
    EXPECT_EQ(queue.m_nUsed, 15u);
    EXPECT_EQ(queue.m_entries[1].nOffset, 10u);
    ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 0));
    EXPECT_EQ(Bytes(buffer, buffer + length), Bytes(5, 0x02));

    const uint8_t* kept = queue.m_pFrameData.get();
    ASSERT_TRUE(Push(queue, Bytes(3, 0x03)));
    ASSERT_TRUE(Push(queue, Bytes(12, 0x04)));
    EXPECT_EQ(queue.m_nCapacity, 15u) << "15 bytes fit the buffer already there";
    EXPECT_EQ(queue.m_pFrameData.get(), kept);
    ASSERT_TRUE(Push(queue, Bytes(8, 0x05)));
    EXPECT_EQ(queue.m_nCapacity, 23u);
    ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 0));
    EXPECT_EQ(Bytes(buffer, buffer + length), Bytes(8, 0x05));
    EXPECT_EQ(queue.m_nCapacity, 23u);
}

// The reader thread plays the device: it answers each command once the
// command is out, with unrelated frames around the reply (before it, and after
// it a frame of another kind and a late copy of the previous reply, which come
// while the sender takes its reply and sets the next filter). Each exchange
// gets its own reply. No frame fits a filter before that filter's command has
// gone: the signal of such a frame may come after the reset that follows the
// filter change, and would wake the next wait for nothing.
TEST(ResponseQueue, ReaderAndSenderThreadsExchangeRepliesInTurn)
{
    constexpr int kExchanges = 200;
    CResponseQueue queue;
    std::atomic<int> asked{-1};
    std::jthread reader([&](const std::stop_token& stop) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        int answered = -1;
        while (!stop.stop_requested() && answered < kExchanges - 1 && Clock::now() < deadline) {
            const int want = asked.load();
            if (want == answered) {
                std::this_thread::yield();
                continue;
            }
            const auto n = static_cast<uint8_t>(want);
            Push(queue, {0x77, 0x00});
            Push(queue, {0x4B, n});
            Push(queue, {0x4C, n});
            Push(queue, {0x4B, static_cast<uint8_t>(n - 1)});
            answered = want;
        }
    });
    for (int i = 0; i < kExchanges; ++i) {
        SetFilter(queue, {0x4B, static_cast<uint8_t>(i)});
        asked = i;  // the command goes out
        uint8_t buffer[8];
        uint32_t length = 0;
        ASSERT_TRUE(queue.WaitFrame(buffer, sizeof buffer, &length, 5000)) << i;
        EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x4B, static_cast<uint8_t>(i)}));
    }
}

// The filter change and the push of a frame that arrives meanwhile: the
// reader tests a late reply against the old filter while the sender sets the
// next command's filter. The test stops the reader between its test of the
// frame and its signal (the queue's seam for tests) and lets the sender try
// to change the filter right there.

// 02 and the block's address: a DIAG_Write acknowledgement.
Bytes Ack(uint32_t address)
{
    return {0x02, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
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
