#include "transport/tcp_port.h"

#include "common/error_text.h"
#include "common/timing.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using loopback::Bytes;
using Clock = std::chrono::steady_clock;

// A port connected to a peer socket over loopback. Waits run ten times
// faster: the 1500 ms pause after a closed connection takes 150 ms.
class TcpPortLoopback : public ::testing::Test {
protected:
    explicit TcpPortLoopback(int peerReceiveBuffer = 0) : m_listener(peerReceiveBuffer) {}

    void SetUp() override
    {
        SetWaitDivisor(10);
        ASSERT_TRUE(m_port.SetConfig("127.0.0.1", m_listener.Port()));
        ASSERT_EQ(m_port.Open(), 1);
        m_peer = m_listener.Accept(2000);
        ASSERT_TRUE(m_peer.Valid());
    }
    void TearDown() override { SetWaitDivisor(1); }

    // Waits until the port's socket has something to read (data, an end or
    // an error), so that what the peer did has arrived.
    void WaitForArrival() { ASSERT_TRUE(loopback::WaitReadable(m_port.GetSocket(), 2000)); }

    int ReceiveByte(uint32_t timeoutMs, uint8_t* byte)
    {
        uint32_t received = 0;
        const int result = m_port.Receive(byte, 1, &received, timeoutMs);
        EXPECT_TRUE(result == 0 || received == 1);
        return result;
    }

    // The result of a receive without limit on another thread, once `end`,
    // run on this thread while the receive waits, has ended it.
    template <class End>
    int ReceiveEndedBy(End end)
    {
        std::atomic<int> result{-1};
        std::jthread waiter([&] {
            uint8_t byte = 0;
            uint32_t received = 0;
            result = m_port.Receive(&byte, 1, &received, INFINITE);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        end();
        waiter.join();
        return result;
    }

    loopback::TcpListener m_listener;
    CTcpPort m_port;
    loopback::Fd m_peer;
};

TEST_F(TcpPortLoopback, StreamGoesBothWaysAndReceivesTakeAtMostTheirSize)
{
    Bytes block(100000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    std::jthread reader([&] { EXPECT_EQ(loopback::ReceiveBytes(m_peer.Get(), block.size(), 5000), block); });
    EXPECT_EQ(m_port.Send(block.data(), static_cast<uint32_t>(block.size()), 2000), 1);
    reader.join();
    EXPECT_EQ(m_port.m_nLastError, 0);

    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), {1, 2, 3, 4, 5}));
    Bytes got;
    for (uint32_t want : {2u, 2u, 2u}) {
        uint8_t buffer[2];
        uint32_t received = 0;
        ASSERT_EQ(m_port.Receive(buffer, want, &received, 2000), 1);
        EXPECT_LE(received, want);
        got.insert(got.end(), buffer, buffer + received);
        if (got.size() == 5)
            break;
    }
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(TcpPortLoopback, SendOfZeroBytesSucceedsWithoutSending)
{
    m_port.m_nLastError = 77;
    const uint8_t unused = 0;
    EXPECT_EQ(m_port.Send(&unused, 0, 1000), 1);
    EXPECT_EQ(m_port.m_nLastError, 0);
    EXPECT_FALSE(loopback::WaitReadable(m_peer.Get(), 50));
}

TEST_F(TcpPortLoopback, ReceiveTimesOutWith258)
{
    SetWaitDivisor(1);
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ReceiveByte(100, &byte), 0);
    EXPECT_EQ(m_port.m_nLastError, WSA_WAIT_TIMEOUT);
    EXPECT_GE(loopback::ElapsedMs(start), 190u) << "the time-out, then the 100 ms pause";
}

// --- Cancel -----------------------------------------------------------------

TEST_F(TcpPortLoopback, CancelWithNoReceiveWaitingEndsOnlyTheNextReceive)
{
    EXPECT_EQ(m_port.Cancel(), 1);
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ReceiveByte(60000, &byte), 0);
    EXPECT_EQ(m_port.m_nLastError, ERR_CANCELLED);
    EXPECT_LT(loopback::ElapsedMs(start), 3000u) << "ended by the cancel, not the time-out";

    EXPECT_EQ(ReceiveByte(1000, &byte), 0);
    EXPECT_EQ(m_port.m_nLastError, WSA_WAIT_TIMEOUT) << "the cancel was reset by the receive it ended";
}

TEST_F(TcpPortLoopback, CancelWakesAReceiveWaitingWithoutLimit)
{
    EXPECT_EQ(ReceiveEndedBy([&] { m_port.Cancel(); }), 0);
    EXPECT_EQ(m_port.m_nLastError, ERR_CANCELLED);
}

struct DataAndCancelCase {
    const char* name;
    Bytes sent;
    int readsBeforeCancel;
};

void PrintTo(const DataAndCancelCase& c, std::ostream* os) { *os << c.name; }

class TcpPortDataAndCancel : public TcpPortLoopback, public ::testing::WithParamInterface<DataAndCancelCase> {};

// A receive that finds data does not wait, so it returns the data and leaves
// the cancel signalled for the next receive that has to wait.
TEST_P(TcpPortDataAndCancel, DataWinsAndTheCancelWaitsForTheNextReceive)
{
    const DataAndCancelCase& c = GetParam();
    ASSERT_TRUE(loopback::SendAll(m_peer.Get(), c.sent));
    WaitForArrival();
    uint8_t byte = 0;
    for (int i = 0; i < c.readsBeforeCancel; ++i)
        ASSERT_EQ(ReceiveByte(1000, &byte), 1);
    m_port.Cancel();

    ASSERT_EQ(ReceiveByte(1000, &byte), 1);
    EXPECT_EQ(byte, c.sent.back());
    EXPECT_EQ(m_port.m_nLastError, 0);

    EXPECT_EQ(ReceiveByte(60000, &byte), 0);
    EXPECT_EQ(m_port.m_nLastError, ERR_CANCELLED);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpPortDataAndCancel,
                         ::testing::Values(DataAndCancelCase{"byte_waiting_in_the_system", {0x42}, 0},
                                           DataAndCancelCase{"byte_already_read_ahead", {0x41, 0x42}, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The peer ends the connection ------------------------------------------

TEST_F(TcpPortLoopback, AfterThePeerClosesReceivesFailAfterTheirPauseAndDoNotReconnect)
{
    m_peer.Reset();
    WaitForArrival();
    m_port.m_nLastError = 4242;
    for (int i = 0; i < 2; ++i) {
        uint8_t byte = 0;
        const auto start = Clock::now();
        EXPECT_EQ(ReceiveByte(INFINITE, &byte), 0);
        EXPECT_GE(loopback::ElapsedMs(start), 140u) << "1500 ms pause, scaled";
        EXPECT_EQ(m_port.m_nLastError, 4242) << "a closed connection leaves no code of its own";
    }
    EXPECT_FALSE(m_listener.Accept(200).Valid()) << "no reconnect after a close";

    // A send on the closed connection is answered by a reset; the send that
    // meets it reconnects.
    const uint8_t data[4] = {1, 2, 3, 4};
    int failures = 0;
    for (int i = 0; i < 50 && failures == 0; ++i) {
        if (!m_port.Send(data, sizeof data, 1000))
            ++failures;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(failures, 1);
    EXPECT_TRUE(m_port.m_nLastError == EPIPE || m_port.m_nLastError == ECONNRESET) << m_port.m_nLastError;
    loopback::Fd again = m_listener.Accept(2000);
    ASSERT_TRUE(again.Valid()) << "the send reconnected";
    EXPECT_EQ(m_port.Send(data, sizeof data, 1000), 1);
    EXPECT_EQ(loopback::ReceiveBytes(again.Get(), 4, 2000), Bytes(data, data + 4));
}

TEST_F(TcpPortLoopback, PeerClosingWhileAReceiveWaitsLeaves997)
{
    EXPECT_EQ(ReceiveEndedBy([&] { m_peer.Reset(); }), 0);
    EXPECT_EQ(m_port.m_nLastError, WSA_IO_PENDING);
}

enum class Operation { Receive, Send };

struct ResetCase {
    const char* name;
    Operation operation;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class TcpPortReset : public TcpPortLoopback, public ::testing::WithParamInterface<ResetCase> {};

// Whether small segments go out at once (TCP_NODELAY) on the socket.
bool SendsSmallSegmentsAtOnce(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

TEST_P(TcpPortReset, TheOperationThatMeetsAResetFailsAndReconnects)
{
    EXPECT_TRUE(SendsSmallSegmentsAtOnce(m_port.GetSocket())) << "the first connection";
    loopback::CloseWithReset(m_peer);
    WaitForArrival();
    const uint8_t data[3] = {7, 8, 9};
    uint8_t byte = 0;
    if (GetParam().operation == Operation::Receive)
        EXPECT_EQ(ReceiveByte(1000, &byte), 0);
    else
        EXPECT_EQ(m_port.Send(data, sizeof data, 1000), 0);
    EXPECT_EQ(m_port.m_nLastError, ECONNRESET);

    loopback::Fd again = m_listener.Accept(2000);
    ASSERT_TRUE(again.Valid()) << "reconnected";
    EXPECT_TRUE(SendsSmallSegmentsAtOnce(m_port.GetSocket())) << "the new connection";
    EXPECT_EQ(m_port.Send(data, sizeof data, 1000), 1);
    EXPECT_EQ(loopback::ReceiveBytes(again.Get(), 3, 2000), Bytes(data, data + 3));
    ASSERT_TRUE(loopback::SendAll(again.Get(), {0x5A}));
    EXPECT_EQ(ReceiveByte(2000, &byte), 1);
    EXPECT_EQ(byte, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Operations, TcpPortReset,
                         ::testing::Values(ResetCase{"receive", Operation::Receive}, ResetCase{"send", Operation::Send}),
                         [](const auto& row) { return std::string(row.param.name); });

// The reader thread waits in a receive while the sender sends; both meet the
// reset, and only one of them reconnects.
TEST_F(TcpPortLoopback, AResetMetByTwoThreadsReconnectsOnce)
{
    std::atomic<bool> readerFailed{false};
    std::jthread reader([&] {
        uint8_t byte = 0;
        uint32_t received = 0;
        for (int i = 0; i < 100 && !readerFailed; ++i) {
            if (!m_port.Receive(&byte, 1, &received, 2000))
                readerFailed = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loopback::CloseWithReset(m_peer);
    const uint8_t data[2] = {1, 2};
    for (int i = 0; i < 20 && m_port.Send(data, sizeof data, 1000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reader.join();
    EXPECT_TRUE(readerFailed);

    loopback::Fd again = m_listener.Accept(2000);
    ASSERT_TRUE(again.Valid());
    EXPECT_FALSE(m_listener.Accept(300).Valid()) << "a second reconnect";
}

TEST_F(TcpPortLoopback, CloseWakesAReceiveWaitingOnAnotherThread)
{
    EXPECT_EQ(ReceiveEndedBy([&] { EXPECT_EQ(m_port.Close(), 1); }), 0);
    EXPECT_EQ(m_port.m_nLastError, ECANCELED) << "failed as cancelled, not as closed by the peer";
    EXPECT_EQ(m_port.GetSocket(), -1);
    EXPECT_TRUE(loopback::SeesEndOfStream(m_peer.Get(), 2000));
    EXPECT_FALSE(m_listener.Accept(100).Valid()) << "a closed port does not reconnect";
}

TEST_F(TcpPortLoopback, ClosedPortFailsWithoutTouchingTheLastError)
{
    ASSERT_EQ(m_port.Close(), 1);
    EXPECT_EQ(m_port.Close(), 1);
    m_port.m_nLastError = 4242;
    uint8_t byte = 1;
    EXPECT_EQ(m_port.Send(&byte, 1, 100), 0);
    EXPECT_EQ(ReceiveByte(100, &byte), 0);
    EXPECT_EQ(m_port.m_nLastError, 4242);
    EXPECT_TRUE(loopback::SeesEndOfStream(m_peer.Get(), 2000));
}

class TcpPortSlowPeer : public TcpPortLoopback {
protected:
    TcpPortSlowPeer() : TcpPortLoopback(4096) {}
};

// The peer never reads and has a small receive buffer, so the system soon
// takes no more bytes.
TEST_F(TcpPortSlowPeer, SendTimesOutWith997)
{
    SetWaitDivisor(1);
    const Bytes block(64u << 20, 0x33);
    const auto start = Clock::now();
    EXPECT_EQ(m_port.Send(block.data(), static_cast<uint32_t>(block.size()), 200), 0);
    EXPECT_EQ(m_port.m_nLastError, WSA_IO_PENDING);
    EXPECT_GE(loopback::ElapsedMs(start), 190u);
}

// True once `done` holds, checked every millisecond for at most timeoutMs.
template <class Done>
bool WaitUntil(Done done, uint32_t timeoutMs)
{
    const auto start = Clock::now();
    for (;;) {
        if (done())
            return true;
        if (loopback::ElapsedMs(start) >= timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// --- Connects ---------------------------------------------------------------

// A listener whose accept queue (backlog 0) is full: it drops every connect
// request, and a connect waits until a Close ends it (or the system gives up
// after about two minutes).
class TcpPortUnansweredConnects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_filler.Valid());
        ASSERT_TRUE(m_port.SetConfig("127.0.0.1", m_listener.Port()));
    }

    // Makes room in the queue, so that a connect still waiting gets through
    // at the system's next retry (within seconds) and its thread ends.
    void LetConnectsThrough() { m_listener.Accept(0); }

    loopback::TcpListener m_listener{0, 0};
    loopback::Fd m_filler = m_listener.ConnectUnaccepted();
    CTcpPort m_port;
};

// An Open while another Open is connecting: the later one's close ends the
// earlier connect, and the earlier connect, ending, must leave the later
// one's socket in reach of the next Close. Each round takes the two connects
// through that order; the earlier one's end races with the later one's start.
TEST_F(TcpPortUnansweredConnects, ACloseEndsEachOfTwoOverlappingConnects)
{
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        std::atomic<int> first{-1};
        std::atomic<int> second{-1};
        std::jthread earlier([&] { first = m_port.Open(); });
        SocketRef earlierSocket;
        const bool connecting = WaitUntil(
            [&] {
                earlierSocket = m_port.m_hSocket.Connecting();
                return earlierSocket != nullptr;
            },
            5000);
        std::jthread later([&] { second = m_port.Open(); });
        EXPECT_TRUE(connecting) << "round " << round;
        EXPECT_TRUE(WaitUntil([&] { return first.load() != -1; }, 5000))
            << "round " << round << ": the later Open did not end the earlier connect";
        EXPECT_TRUE(WaitUntil(
            [&] {
                const SocketRef now = m_port.m_hSocket.Connecting();
                return now != nullptr && now != earlierSocket;
            },
            5000))
            << "round " << round << ": the later connect's socket is out of a Close's reach";

        EXPECT_EQ(m_port.Close(), 1);
        const bool ended = WaitUntil([&] { return second.load() != -1; }, 3000);
        EXPECT_TRUE(ended) << "round " << round << ": the close left the later connect to the system's time-out";
        if (!ended)
            LetConnectsThrough();
        later.join();
        earlier.join();
        EXPECT_EQ(first.load(), 0);
        EXPECT_EQ(second.load(), 0);
        EXPECT_EQ(m_port.m_nLastError, ECANCELED);
        EXPECT_EQ(m_port.m_hSocket.Connecting(), nullptr);
        EXPECT_EQ(m_port.GetSocket(), -1);
    }
}

// Two Opens racing against an answering peer: the later one's close cancels
// the earlier connect, and the later one connects. However the two ends fall,
// the port is left as the later Open left it: connected, with no error (not
// the ECANCELED of the connect it cancelled). The test hook holds each
// connect's end until the order of the case.
struct OpenRaceCase {
    const char* name;
    bool cancelledEndsLast;  // the cancelled connect ends after the later Open returned
};

void PrintTo(const OpenRaceCase& c, std::ostream* os) { *os << c.name; }

class TcpPortOpenRace : public ::testing::TestWithParam<OpenRaceCase> {};

TEST_P(TcpPortOpenRace, TheLaterOpenLeavesTheState)
{
    const OpenRaceCase& c = GetParam();
    loopback::TcpListener listener;
    CTcpPort port;
    ASSERT_TRUE(port.SetConfig("127.0.0.1", listener.Port()));
    port.m_nLastError = WSA_WAIT_TIMEOUT;  // an old failure, from before either Open

    // The earlier Open begins at close 1, the later at close 2.
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
    port.m_onConnectEnded = [&](uint64_t closes) {
        bool ordered = true;
        if (closes == 1 && c.cancelledEndsLast) {
            ordered = WaitUntil([&] { return second.load() != -1; }, 5000);
        } else if (closes == 1) {
            ordered = WaitUntil([&] { return port.m_hSocket.Closes() == 2; }, 5000);
        } else if (!c.cancelledEndsLast) {
            ordered = WaitUntil([&] { return first.load() != -1; }, 5000);
        }
        EXPECT_TRUE(ordered) << "the connect begun at close " << closes << " waited in vain";
    };
    std::jthread earlier([&] { first = port.Open(); });
    // The later Open starts once the earlier one is connecting, or has even
    // connected and is held before keeping its outcome.
    ASSERT_TRUE(WaitUntil([&] { return port.m_hSocket.Closes() == 1; }, 5000));
    std::jthread later([&] { second = port.Open(); });
    later.join();
    earlier.join();

    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
    EXPECT_EQ(port.m_nLastError, 0) << std::strerror(port.m_nLastError);
    EXPECT_NE(port.GetSocket(), -1);
    EXPECT_EQ(port.m_hSocket.Connecting(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, TcpPortOpenRace,
                         ::testing::Values(OpenRaceCase{"cancelled_connect_ends_first", false},
                                           OpenRaceCase{"cancelled_connect_ends_last", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// What ConnectAndWait makes of a socket, with the peer answering or not, and
// with a forced stop (a shutdown) that came before connect(): such a socket
// reports a hang-up without an error, and is not connected.
struct ConnectCase {
    const char* name;
    enum Peer { Answers, DropsRequests, Absent } peer;
    bool shutDownFirst;
    bool closedSince;
    int expected;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class TcpConnectAndWait : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(TcpConnectAndWait, TellsAConnectedSocketFromAnyOther)
{
    const ConnectCase& c = GetParam();
    loopback::TcpListener listener(0, c.peer == ConnectCase::DropsRequests ? 0 : 8);
    loopback::Fd filler;
    uint16_t port = listener.Port();
    if (c.peer == ConnectCase::DropsRequests) {
        filler = listener.ConnectUnaccepted();
        ASSERT_TRUE(filler.Valid());
    } else if (c.peer == ConnectCase::Absent) {
        loopback::TcpListener gone;
        port = gone.Port();
    }
    sockaddr_in dest{};
    ASSERT_EQ(ParseDestination("127.0.0.1", port, false, &dest), 1);
    loopback::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(fd.Valid());
    if (c.shutDownFirst)
        ::shutdown(fd.Get(), SHUT_RDWR);  // a forced stop before connect()

    const int error = ConnectAndWait(fd.Get(), dest, [&] { return c.closedSince; });
    EXPECT_EQ(error, c.expected) << std::strerror(error);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (c.expected == 0) {
        EXPECT_EQ(::getpeername(fd.Get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
        EXPECT_TRUE(listener.Accept(2000).Valid());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpConnectAndWait,
    ::testing::Values(ConnectCase{"peer_answers", ConnectCase::Answers, false, false, 0},
                      ConnectCase{"nobody_listens", ConnectCase::Absent, false, false, ECONNREFUSED},
                      ConnectCase{"closed_since_it_began", ConnectCase::DropsRequests, false, true, ECANCELED},
                      ConnectCase{"shut_down_first_peer_answers", ConnectCase::Answers, true, false, ECONNABORTED},
                      ConnectCase{"shut_down_first_requests_dropped", ConnectCase::DropsRequests, true, false,
                                  ECONNABORTED}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TcpPort, OpenFailsWhenNobodyListens)
{
    uint16_t port = 0;
    {
        loopback::TcpListener gone;
        port = gone.Port();
    }
    CTcpPort tcp;
    ASSERT_TRUE(tcp.SetConfig("127.0.0.1", port));
    EXPECT_EQ(tcp.Open(), 0);
    EXPECT_EQ(tcp.m_nLastError, ECONNREFUSED);
    EXPECT_EQ(tcp.GetSocket(), -1);
    EXPECT_EQ(tcp.GetType(), PORT_TCP);
    EXPECT_EQ(tcp.Reserved(), 0);
}

}  // namespace
