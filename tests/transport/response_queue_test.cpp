#include "transport/response_queue.h"

#include "common/timing.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace {

using loopback::Bytes;
using Clock = std::chrono::steady_clock;

// Writes the filter the way every sender does: prefix, length, then the reset.
void SetFilter(CResponseQueue& queue, const Bytes& prefix)
{
    for (size_t i = 0; i < prefix.size(); ++i)
        queue.m_expected[i] = prefix[i];
    queue.m_expectedLen = static_cast<uint32_t>(prefix.size());
    queue.m_frameEvent.Reset();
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

}  // namespace
