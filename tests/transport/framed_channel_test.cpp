#include "transport/framed_channel.h"

#include "common/error_text.h"
#include "common/timing.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

namespace {

using loopback::Bytes;
using loopback::Frame;
using Clock = std::chrono::steady_clock;

void SetFilter(CResponseQueue& queue, const Bytes& prefix)
{
    queue.SetFilter(prefix.data(), static_cast<uint32_t>(prefix.size()));
}

std::vector<Bytes> QueuedFrames(CResponseQueue& queue)
{
    std::lock_guard<std::mutex> lock(queue.m_csQueue);
    std::vector<Bytes> frames;
    for (int32_t i = 0; i < queue.m_nCount; ++i) {
        const FrameEntry& entry = queue.m_entries[static_cast<size_t>(i)];
        const uint8_t* data = queue.m_pFrameData.get() + entry.nOffset;
        frames.emplace_back(data, data + entry.nLength);
    }
    return frames;
}

// The frames the reader queued before `last`, once `last` has arrived.
std::vector<Bytes> FramesBefore(CResponseQueue& queue, const Bytes& last)
{
    for (int i = 0; i < 400; ++i) {
        std::vector<Bytes> frames = QueuedFrames(queue);
        if (!frames.empty() && frames.back() == last) {
            frames.pop_back();
            return frames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the last frame never arrived";
    return {};
}

// Whether a thread of this process other than the caller waits in poll():
// the reader inside its receive. /proc/self/task/<tid>/syscall starts with
// the number of the system call the thread is blocked in.
bool AnotherThreadWaitsInPoll()
{
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), &::closedir);
    if (!tasks)
        return false;
    const std::string self = std::to_string(::gettid());
    while (const dirent* entry = ::readdir(tasks.get())) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self)
            continue;
        std::ifstream in("/proc/self/task/" + tid + "/syscall");
        long number = -1;
        if (!(in >> number))
            continue;
#ifdef SYS_poll
        if (number == SYS_poll)
            return true;
#endif
        if (number == SYS_ppoll)
            return true;
    }
    return false;
}

// A channel open over TCP to a peer socket; waits ten times faster.
class FramedChannelLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetWaitDivisor(10);
        ASSERT_EQ(m_channel.Open("127.0.0.1", m_listener.Port(), PORT_TCP), 1);
        m_peer = m_listener.Accept(2000);
        ASSERT_TRUE(m_peer.Valid());
    }
    void TearDown() override
    {
        m_channel.Close();
        SetWaitDivisor(1);
    }

    int Read(Bytes* reply, uint32_t size, uint32_t timeoutMs)
    {
        reply->assign(size, 0);
        uint32_t length = 0xFFFF;
        const int result = m_channel.Read(reply->data(), size, &length, timeoutMs);
        EXPECT_LE(length, size);
        reply->resize(length);
        return result;
    }

    loopback::TcpListener m_listener;
    CFramedChannel m_channel;
    loopback::Fd m_peer;
};

const Bytes kGood{0x4B, 0x01, 0x02};
const Bytes kLast{0x5E, 0x5E};  // sent after every stream, to know it was all read

Bytes Repeat(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes WithBadCheck(Bytes frame)
{
    frame[frame.size() - 2] ^= 0x01;  // the FCS high byte (unescaped for these payloads)
    return frame;
}

struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ReaderByteStream : public FramedChannelLoopback, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReaderByteStream, QueuesExactlyTheGoodFrames)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), loopback::Concat({GetParam().stream, Frame(kLast)})));
    EXPECT_EQ(FramesBefore(m_channel.m_queue, kLast), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReaderByteStream,
    ::testing::Values(
        StreamCase{"flags_before_a_frame", loopback::Concat({{0x7E, 0x7E}, Frame(kGood)}), {kGood}},
        // AA is taken as the frame's first byte, so the frame fails its check.
        StreamCase{"stray_byte_before_a_frame", loopback::Concat({{0xAA, 0x7E}, Frame(kGood)}), {}},
        StreamCase{"overlong_run_then_a_frame",
                   loopback::Concat({Repeat(READER_FRAME_MAX, 0x11), {0x22}, Frame(kGood)}),
                   {kGood}},
        // 1022 payload bytes and the FCS fill the 1024-byte frame buffer exactly.
        StreamCase{"longest_frame", Frame(Repeat(1022, 0x11)), {Repeat(1022, 0x11)}},
        StreamCase{"one_byte_too_long", Frame(Repeat(1023, 0x11)), {}},
        StreamCase{"bad_check_sequence", WithBadCheck(Frame(kGood)), {}},
        StreamCase{"escaped_payload", Frame({0x7E, 0x7D, 0x01}), {{0x7E, 0x7D, 0x01}}},
        StreamCase{"frames_without_leading_flag",
                   loopback::Concat({Frame(kGood, 0), Frame({0x26}, 0)}),
                   {kGood, {0x26}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FramedChannelLoopback, FailedReceiveInsideAFrameAddsNoByte)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    const Bytes frame = Frame(kGood);
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), Bytes(frame.begin(), frame.begin() + 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m_channel.m_pPort.load()->Cancel();  // the reader's receive fails; the reader goes on
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), loopback::Concat({Bytes(frame.begin() + 3, frame.end()), Frame(kLast)})));
    EXPECT_EQ(FramesBefore(m_channel.m_queue, kLast), std::vector<Bytes>{kGood});
}

TEST_F(FramedChannelLoopback, ReadWithAReaderReturnsOnlyAFrameThatFitsTheFilter)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    SetFilter(m_channel.m_queue, {0x4B, 0x01});
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(),
                                  loopback::Concat({Frame({0x77}), Frame({0x4B, 0x01, 0x99}), Frame({0x66})})));
    Bytes reply;
    ASSERT_EQ(Read(&reply, 64, 20000), 1);
    EXPECT_EQ(reply, (Bytes{0x4B, 0x01, 0x99}));

    SetFilter(m_channel.m_queue, {0x4B, 0x02});
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), Frame({0x4B, 0x01})));
    EXPECT_EQ(Read(&reply, 64, 1000), 0);
    EXPECT_TRUE(reply.empty());
}

TEST_F(FramedChannelLoopback, ReadWithoutAReaderReturnsTheFirstCompleteFrame)
{
    SetFilter(m_channel.m_queue, {0x4B});
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), loopback::Concat({{0x7E}, Frame({0x77, 0x01}), Frame({0x4B})})));
    Bytes reply;
    ASSERT_EQ(Read(&reply, 64, 20000), 1);
    EXPECT_EQ(reply, (Bytes{0x77, 0x01})) << "no filter without a reader";
    ASSERT_EQ(Read(&reply, 64, 20000), 1);
    EXPECT_EQ(reply, (Bytes{0x4B}));
}

TEST_F(FramedChannelLoopback, ReadWithoutAReaderCutsAFrameLongerThanTheBuffer)
{
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), Frame({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
    Bytes reply;
    ASSERT_EQ(Read(&reply, 4, 20000), 1);
    EXPECT_EQ(reply, (Bytes{1, 2, 3, 4}));
}

TEST_F(FramedChannelLoopback, ReadWithoutAReaderFailsAtOnceOnABadFrame)
{
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), loopback::Concat({WithBadCheck(Frame(kGood)), Frame(kLast)})));
    Bytes reply;
    const auto start = Clock::now();
    EXPECT_EQ(Read(&reply, 64, 600000), 0);
    EXPECT_LT(loopback::ElapsedMs(start), 10000u);
    EXPECT_TRUE(reply.empty());
}

TEST_F(FramedChannelLoopback, ReadWithoutAReaderTimesOut)
{
    Bytes reply;
    EXPECT_EQ(Read(&reply, 64, 1000), 0);
    EXPECT_EQ(m_channel.GetLastError(), WSA_WAIT_TIMEOUT);
}

TEST_F(FramedChannelLoopback, StartReaderTwiceStartsOneThread)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    std::thread* first = m_channel.m_pReaderThread.load();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(m_channel.StartReader(), 1);
    EXPECT_EQ(m_channel.m_pReaderThread.load(), first);
    EXPECT_EQ(m_channel.StopReader(), 1);
    EXPECT_EQ(m_channel.m_pReaderThread.load(), nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(m_channel.StopReader(), 1);
    EXPECT_LT(loopback::ElapsedMs(start), 50u) << "no reader: nothing to wait for";
}

TEST_F(FramedChannelLoopback, WritesGoRawOrFramed)
{
    const Bytes raw{0x7E, 0x01, 0x02};
    ASSERT_EQ(m_channel.Write(1, raw.data(), 3, 0, 1000), 1);
    EXPECT_EQ(loopback::ReceiveBytes(m_peer.Get(), 3, 2000), raw);

    // 133 bytes that all need escaping: 1 + 266 + at most 4 + 1 bytes.
    const Bytes payload(133, 0x7E);
    ASSERT_EQ(m_channel.Write(0, payload.data(), 133, 1, 1000), 1);
    const Bytes expected = Frame(payload, 1);
    EXPECT_LE(expected.size(), 272u);
    EXPECT_EQ(loopback::ReceiveBytes(m_peer.Get(), expected.size(), 2000), expected);

    ASSERT_EQ(m_channel.Write(0, kGood.data(), 3, 0, 1000), 1);
    EXPECT_EQ(loopback::ReceiveBytes(m_peer.Get(), Frame(kGood, 0).size(), 2000), Frame(kGood, 0));
}

TEST_F(FramedChannelLoopback, FramedWriteTakesAtMostWhatTheTransmitBufferHolds)
{
    // Every payload byte escaped: 1 + 8204 + 2 to 4 + 1 bytes, within 8210.
    const Bytes largest(CFramedChannel::TX_PAYLOAD_MAX, 0x7D);
    ASSERT_EQ(m_channel.Write(0, largest.data(), CFramedChannel::TX_PAYLOAD_MAX, 1, 1000), 1);
    const Bytes expected = Frame(largest, 1);
    EXPECT_LE(expected.size(), TX_BUFFER_SIZE);
    EXPECT_EQ(loopback::ReceiveBytes(m_peer.Get(), expected.size(), 2000), expected);
    const Bytes tooLong(CFramedChannel::TX_PAYLOAD_MAX + 1, 0x00);
    EXPECT_EQ(m_channel.Write(0, tooLong.data(), CFramedChannel::TX_PAYLOAD_MAX + 1, 1, 1000), 0);
    EXPECT_FALSE(loopback::WaitReadable(m_peer.Get(), 50)) << "nothing of it was sent";
}

TEST_F(FramedChannelLoopback, OpenOnAnOpenChannelStopsTheReaderAndReplacesThePort)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    loopback::TcpListener other;
    ASSERT_EQ(m_channel.Open("127.0.0.1", other.Port(), PORT_TCP), 1);
    EXPECT_EQ(m_channel.m_pReaderThread.load(), nullptr) << "no reader until StartReader";
    EXPECT_EQ(m_channel.m_lState.load(), CHANNEL_OPEN);
    EXPECT_TRUE(loopback::SeesEndOfStream(m_peer.Get(), 2000)) << "the old port was closed";
    loopback::Fd otherPeer = other.Accept(2000);
    ASSERT_TRUE(otherPeer.Valid());
    ASSERT_EQ(m_channel.Write(1, kGood.data(), 3, 0, 1000), 1);
    EXPECT_EQ(loopback::ReceiveBytes(otherPeer.Get(), 3, 2000), kGood);
}

TEST_F(FramedChannelLoopback, CloseStopsTheReaderAndWriteThenFails)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    EXPECT_EQ(m_channel.Close(), 1);
    EXPECT_EQ(m_channel.m_lState.load(), CHANNEL_CLOSED);
    EXPECT_EQ(m_channel.m_pReaderThread.load(), nullptr);
    EXPECT_EQ(m_channel.m_pPort.load(), nullptr);
    EXPECT_TRUE(loopback::SeesEndOfStream(m_peer.Get(), 2000));
    EXPECT_EQ(m_channel.Write(1, kGood.data(), 3, 0, 1000), 0);
    Bytes reply;
    EXPECT_EQ(Read(&reply, 8, 100), 0);
}

// A stop is normally immediate: the cancel wakes the reader out of its
// receive without limit (the pause after a cancelled receive is 100 ms).
TEST_F(FramedChannelLoopback, StopOfAReaderWaitingWithoutLimitIsPrompt)
{
    SetWaitDivisor(1);
    ASSERT_EQ(m_channel.StartReader(), 1);
    const auto start = Clock::now();
    EXPECT_EQ(m_channel.StopReader(), 1);
    const uint32_t elapsed = loopback::ElapsedMs(start);
    std::cout << "[ observed ] StopReader took " << elapsed << " ms\n";
    EXPECT_LT(elapsed, 5000u) << "well below the 10 000 ms limit";
}

TEST_F(FramedChannelLoopback, ReaderAndSenderExchangeRequestsAndReplies)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    std::jthread peer([&] {
        // Answers each request with an unrelated frame, then 02 and the
        // request's bytes after its first.
        for (int i = 0; i < 200; ++i) {
            const Bytes request = loopback::ReceiveFramePayload(m_peer.Get(), 5000);
            if (request.size() != 3)
                return;
            loopback::SendAll(m_peer.Get(), loopback::Concat({Frame({0x77}), Frame({0x02, request[1], request[2]})}));
        }
    });
    for (int i = 0; i < 200; ++i) {
        const Bytes request{0x10, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i)};
        SetFilter(m_channel.m_queue, {0x02, request[1], request[2]});
        ASSERT_EQ(m_channel.Write(0, request.data(), 3, 1, 1000), 1);
        Bytes reply;
        ASSERT_EQ(Read(&reply, 16, 50000), 1) << i;
        EXPECT_EQ(reply, (Bytes{0x02, request[1], request[2]}));
    }
}

TEST_F(FramedChannelLoopback, ReaderGoesOnOverTheConnectionItsPortReopensAfterAReset)
{
    ASSERT_EQ(m_channel.StartReader(), 1);
    loopback::CloseWithReset(m_peer);
    loopback::Fd again = m_listener.Accept(5000);
    ASSERT_TRUE(again.Valid()) << "the reader's receive met the reset and reconnected";
    SetFilter(m_channel.m_queue, kGood);
    ASSERT_TRUE(loopback::SendAll(again.Get(), Frame(kGood)));
    Bytes reply;
    ASSERT_EQ(Read(&reply, 16, 20000), 1);
    EXPECT_EQ(reply, kGood);
}

TEST(FramedChannel, CloseWithoutAPortSucceedsAndLeavesItClosed)
{
    CFramedChannel channel;
    EXPECT_EQ(channel.m_lState.load(), CHANNEL_CLOSED);
    EXPECT_EQ(channel.Close(), 1);
    EXPECT_EQ(channel.m_lState.load(), CHANNEL_CLOSED);
    EXPECT_EQ(channel.Write(1, kGood.data(), 3, 0, 100), 0);
    EXPECT_EQ(channel.Write(0, kGood.data(), 3, 1, 100), 0);
    uint8_t buffer[8];
    uint32_t length = 5;
    EXPECT_EQ(channel.Read(buffer, sizeof buffer, &length, 100), 0);
    EXPECT_EQ(channel.StopReader(), 1);
    EXPECT_EQ(channel.GetLastError(), 0);
}

TEST(FramedChannel, OpenFailsAndLeavesNoPort)
{
    uint16_t port = 0;
    {
        loopback::TcpListener gone;
        port = gone.Port();
    }
    CFramedChannel channel;
    EXPECT_EQ(channel.Open("127.0.0.1", port, PORT_TCP), 0);
    EXPECT_EQ(channel.Open("255.255.255.255", port, PORT_TCP), 0);
    EXPECT_EQ(channel.Open("127.0.0.1", port, 3), 0);
    EXPECT_EQ(channel.m_pPort.load(), nullptr);
    EXPECT_EQ(channel.m_lState.load(), CHANNEL_CLOSED);
}

// A UDP port's cancel does nothing, so its reader cannot be woken that way:
// once the stop limit has passed, its socket is shut down, the reader ends
// by itself, and the queue works as before.
TEST(FramedChannel, ReaderThatTheCancelCannotWakeIsStillEnded)
{
    loopback::UdpPeer peer;
    CFramedChannel channel;
    SetWaitDivisor(20);  // the 10 000 ms limit becomes 500 ms
    ASSERT_EQ(channel.Open("127.0.0.1", peer.Port(), PORT_UDP), 1);
    ASSERT_EQ(channel.StartReader(), 1);
    // On a busy machine the reader may not have reached its receive yet; it
    // would then see the stop flag and end at once, without the limit.
    bool waiting = false;
    for (int i = 0; i < 500 && !(waiting = AnotherThreadWaitsInPoll()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting) << "the reader never waited in its receive";
    const auto start = Clock::now();
    EXPECT_EQ(channel.StopReader(), 1);
    const uint32_t elapsed = loopback::ElapsedMs(start);
    std::cout << "[ observed ] forced StopReader took " << elapsed << " ms\n";
    EXPECT_GE(elapsed, 450u) << "the cancel did not end it; the limit did";
    EXPECT_EQ(channel.m_pReaderThread.load(), nullptr);

    SetFilter(channel.m_queue, {0x4B});
    ASSERT_TRUE(channel.m_queue.PushFrame(kGood.data(), 3));
    uint8_t buffer[8];
    uint32_t length = 0;
    ASSERT_TRUE(channel.m_queue.WaitFrame(buffer, sizeof buffer, &length, 1000));
    EXPECT_EQ(Bytes(buffer, buffer + length), kGood);

    EXPECT_EQ(channel.Close(), 1);
    SetWaitDivisor(1);
}

// Close on another thread while the caller waits inside the port: the wait
// ends, the call fails, and the port lives until the caller has let go of it
// (the sanitizer builds catch a port freed under its user).
class FramedChannelCloseFromAnotherThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetWaitDivisor(1);
        ASSERT_EQ(m_channel.Open("127.0.0.1", m_listener.Port(), PORT_TCP), 1);
        m_peer = m_listener.Accept(2000);  // never reads, never writes
        ASSERT_TRUE(m_peer.Valid());
    }

    // Runs call on a thread, closes the channel after pauseMs and returns
    // the call's result; *promptMs gets how long the call went on after the close.
    template <typename Call>
    int CloseDuring(Call call, uint32_t pauseMs, uint32_t* promptMs)
    {
        std::atomic<int> result{-1};
        std::atomic<Clock::time_point> returned{};
        std::thread caller([&] {
            result = call();
            returned = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        EXPECT_EQ(result.load(), -1) << "the call must still wait when the channel closes";
        const auto closing = Clock::now();
        EXPECT_EQ(m_channel.Close(), 1);
        caller.join();
        *promptMs = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(returned.load() - closing).count());
        return result;
    }

    loopback::TcpListener m_listener{4096};
    CFramedChannel m_channel;
    loopback::Fd m_peer;
};

TEST_F(FramedChannelCloseFromAnotherThread, EndsAWriteWaitingOnAFullSocket)
{
    // Far more than the socket buffers of both ends hold, with a long time-out.
    const Bytes bulk(32u << 20, 0x55);
    uint32_t promptMs = 0;
    const int result = CloseDuring(
        [&] { return m_channel.Write(1, bulk.data(), static_cast<uint32_t>(bulk.size()), 0, 600000); }, 300,
        &promptMs);
    EXPECT_EQ(result, 0);
    EXPECT_LT(promptMs, 5000u);
    EXPECT_EQ(m_channel.m_pPort.load(), nullptr);
    EXPECT_EQ(m_channel.m_lState.load(), CHANNEL_CLOSED);
}

TEST_F(FramedChannelCloseFromAnotherThread, EndsAReadWaitingWithoutAReader)
{
    // The read's first receive waits 500 ms; the close comes inside it.
    uint8_t buffer[16];
    uint32_t length = 77;
    uint32_t promptMs = 0;
    const int result =
        CloseDuring([&] { return m_channel.Read(buffer, sizeof buffer, &length, 600000); }, 200, &promptMs);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, 0u);
    EXPECT_LT(promptMs, 5000u);
}

// The peer resets the connection; the port meets the reset and reconnects,
// but the router does not answer (its accept queue is full, so the connect
// request is dropped and would be retried for about two minutes). A Close on
// another thread ends that reconnect at once, whether a Write or the reader
// met the reset, and no connection is made after it.
struct ReconnectCase {
    const char* name;
    bool reader;  // the reader meets the reset; else a Write does
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }

class FramedChannelCloseDuringAReconnect : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(FramedChannelCloseDuringAReconnect, EndsItAtOnce)
{
    SetWaitDivisor(1);
    loopback::TcpListener listener(0, 0);
    CFramedChannel channel;
    ASSERT_EQ(channel.Open("127.0.0.1", listener.Port(), PORT_TCP), 1);
    loopback::Fd peer = listener.Accept(2000);
    ASSERT_TRUE(peer.Valid());
    loopback::Fd filler = listener.ConnectUnaccepted();
    ASSERT_TRUE(filler.Valid());
    if (GetParam().reader) {
        ASSERT_EQ(channel.StartReader(), 1);
    }

    loopback::CloseWithReset(peer);
    std::atomic<int> written{-1};
    std::atomic<Clock::time_point> returned{};
    std::thread writer;
    if (!GetParam().reader) {
        writer = std::thread([&] {
            written = channel.Write(0, kGood.data(), 3, 1, 5000);
            returned = Clock::now();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the reconnect waits by then
    EXPECT_EQ(written.load(), -1) << "the write must still be reconnecting";

    const auto closing = Clock::now();
    EXPECT_EQ(channel.Close(), 1);
    uint32_t promptMs = loopback::ElapsedMs(closing);
    if (writer.joinable()) {
        writer.join();
        EXPECT_EQ(written.load(), 0);
        promptMs = std::max(promptMs, static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 returned.load() - closing)
                                                                 .count()));
    }
    std::cout << "[ observed ] the reconnect ended " << promptMs << " ms after the close began\n";
    EXPECT_LT(promptMs, 3000u) << "the close left the reconnect to the system's time-out";
    EXPECT_EQ(channel.m_pPort.load(), nullptr);
    EXPECT_EQ(channel.m_pReaderThread.load(), nullptr);
    EXPECT_EQ(channel.m_lState.load(), CHANNEL_CLOSED);

    // With room in the queue again, a connect request still being retried
    // would be answered now (the first retry comes a second after the first).
    loopback::Fd waiting = listener.Accept(1000);
    EXPECT_TRUE(waiting.Valid()) << "the filler connection";
    EXPECT_FALSE(listener.Accept(2500).Valid()) << "a connection made after the close";
}

INSTANTIATE_TEST_SUITE_P(Cases, FramedChannelCloseDuringAReconnect,
                         ::testing::Values(ReconnectCase{"Write", false}, ReconnectCase{"Reader", true}),
                         [](const ::testing::TestParamInfo<ReconnectCase>& row) { return row.param.name; });

TEST(FramedChannel, StartReaderWithoutAPortStartsNothing)
{
    CFramedChannel channel;
    EXPECT_EQ(channel.StartReader(), 0);
    EXPECT_EQ(channel.m_pReaderThread.load(), nullptr);
    EXPECT_EQ(channel.Close(), 1);
}

// A port replaced by a failed CreatePort leaves a reader without a port: it
// ends, and Close takes the no-port path and still joins it, so the channel
// can have a reader again after the next Open.
TEST(FramedChannel, CloseWithoutAPortJoinsAReaderLeftFromTheOldPort)
{
    SetWaitDivisor(10);
    loopback::TcpListener listener;
    CFramedChannel channel;
    ASSERT_EQ(channel.Open("127.0.0.1", listener.Port(), PORT_TCP), 1);
    loopback::Fd peer = listener.Accept(2000);
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(channel.StartReader(), 1);

    EXPECT_EQ(channel.CreatePort("not an address", listener.Port(), PORT_TCP), 0);
    EXPECT_EQ(channel.m_pPort.load(), nullptr);
    EXPECT_TRUE(loopback::SeesEndOfStream(peer.Get(), 2000)) << "the replaced port was closed";

    EXPECT_EQ(channel.Close(), 1);
    ASSERT_EQ(channel.m_pReaderThread.load(), nullptr);
    EXPECT_EQ(channel.m_lState.load(), CHANNEL_CLOSED);

    ASSERT_EQ(channel.Open("127.0.0.1", listener.Port(), PORT_TCP), 1);
    loopback::Fd again = listener.Accept(2000);
    ASSERT_TRUE(again.Valid());
    ASSERT_EQ(channel.StartReader(), 1);
    SetFilter(channel.m_queue, kGood);
    ASSERT_TRUE(loopback::SendAll(again.Get(), Frame(kGood)));
    uint8_t buffer[16];
    uint32_t length = 0;
    ASSERT_EQ(channel.Read(buffer, sizeof buffer, &length, 20000), 1);
    EXPECT_EQ(Bytes(buffer, buffer + length), kGood);
    EXPECT_EQ(channel.Close(), 1);
    SetWaitDivisor(1);
}

}  // namespace
