// One block write and its acknowledgement over loopback: through the framed
// channel (its reader thread, the response queue and the filter) against a
// bare pair of sockets exchanging the same bytes. Compare the round_trips/s
// counters of the two.

#include "common/hdlc.h"
#include "transport/framed_channel.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t BLOCK_SIZE = 4096;
const uint8_t kAddress[4] = {0x00, 0x10, 0x20, 0x00};

Bytes Encode(const Bytes& payload)
{
    Bytes frame(HdlcMaxFrameSize(payload.size()));
    frame.resize(static_cast<size_t>(HdlcEncode(payload.data(), static_cast<uint32_t>(payload.size()), frame.data(), 1)));
    return frame;
}

// The block frame going out: a 4096-byte block of varied bytes (some need
// escaping), framed once, as the engine frames its block writes.
Bytes RequestFrame()
{
    Bytes block(BLOCK_SIZE);
    uint32_t x = 12345;
    for (uint8_t& b : block) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return Encode(block);
}

// The acknowledgement coming back: 02 and the block's address.
Bytes AckFrame() { return Encode({0x02, kAddress[0], kAddress[1], kAddress[2], kAddress[3]}); }

bool ReadExactly(int fd, uint8_t* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, buffer + got, count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The device side, the same for both: reads each request frame whole and
// answers with the acknowledgement, until the connection ends.
class Device {
public:
    Device() : m_listener(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            const Bytes request = RequestFrame();
            const Bytes ack = AckFrame();
            Bytes buffer(request.size());
            while (ReadExactly(fd, buffer.data(), buffer.size()) && WriteAll(fd, ack)) {
            }
            ::close(fd);
        });
    }
    ~Device()
    {
        m_thread.join();
        ::close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    int m_listener;
    uint16_t m_port = 0;
    std::thread m_thread;
};

void SetRoundTrips(benchmark::State& state)
{
    state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}

void BM_BareSocketPair(benchmark::State& state)
{
    Device device;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(device.Port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const Bytes request = RequestFrame();
    Bytes ack(AckFrame().size());
    for (auto _ : state) {
        if (!WriteAll(fd, request) || !ReadExactly(fd, ack.data(), ack.size())) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    ::close(fd);
    SetRoundTrips(state);
}

void BM_FramedChannel(benchmark::State& state)
{
    Device device;
    CFramedChannel channel;
    if (!channel.Open("127.0.0.1", device.Port(), PORT_TCP) || !channel.StartReader()) {
        state.SkipWithError("open failed");
        return;
    }
    const Bytes request = RequestFrame();
    uint8_t reply[16];
    for (auto _ : state) {
        // The filter for the acknowledgement of this block, then the block.
        const uint8_t ack[5] = {0x02, kAddress[0], kAddress[1], kAddress[2], kAddress[3]};
        channel.m_queue.SetFilter(ack, sizeof ack);
        uint32_t length = 0;
        if (!channel.Write(1, request.data(), static_cast<uint32_t>(request.size()), 0, 2000) ||
            !channel.Read(reply, sizeof reply, &length, 2000) || length != 5) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    channel.Close();
    SetRoundTrips(state);
}

BENCHMARK(BM_BareSocketPair)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FramedChannel)->UseRealTime()->MinTime(2.0);

}  // namespace
