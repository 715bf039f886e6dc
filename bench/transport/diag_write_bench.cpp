// The round trip of one DIAG_Write block (4096 data bytes framed, then the
// module's acknowledgement of its address; the Time column, one iteration
// being one round trip) through the framed channel to a
// gateway-sim, with and without TCP_NODELAY on the channel's socket.
//
// Loopback hides what a real link does to a frame's last partial segment, so
// this runs against a simulator across a veth pair of MTU 1500 in private
// network namespaces: scripts/bench-netns makes them, starts gateway-sim on
// the far side and sets KYX_BENCH_GATEWAY (ADDRESS:PORT). Without it the
// program says in one line that it skipped the benchmarks and exits with 0.

#include "common/byte_order.h"
#include "common/hdlc.h"
#include "transport/framed_channel.h"
#include "transport/tcp_port.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t BLOCK_SIZE = 4096;
constexpr uint32_t BASE_ADDRESS = 0x00100000;
constexpr uint32_t BLOCKS = 64;  // the addresses cycle over a 256 KiB image

bool Gateway(std::string* address, uint32_t* port)
{
    const char* text = std::getenv("KYX_BENCH_GATEWAY");
    if (text == nullptr)
        return false;
    const std::string value = text;
    const size_t colon = value.find(':');
    if (colon == std::string::npos)
        return false;
    *address = value.substr(0, colon);
    *port = static_cast<uint32_t>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
    return *port != 0;
}

void SetFilter(CResponseQueue& queue, const Bytes& prefix)
{
    queue.SetFilter(prefix.data(), static_cast<uint32_t>(prefix.size()));
}

// The DIAG_Write request of one block: 0F, the address and the length (both
// big-endian), the data; framed with a leading flag, as the engine sends it.
Bytes WriteFrame(uint32_t address)
{
    Bytes request(7 + BLOCK_SIZE);
    request[0] = 0x0F;
    WriteBe32(request.data() + 1, address);
    WriteBe16(request.data() + 5, static_cast<uint16_t>(BLOCK_SIZE));
    uint32_t x = address;
    for (size_t i = 7; i < request.size(); ++i) {
        x = x * 1103515245u + 12345u;
        request[i] = static_cast<uint8_t>(x >> 16);  // some need escaping
    }
    Bytes frame(HdlcMaxFrameSize(request.size()));
    frame.resize(static_cast<size_t>(
        HdlcEncode(request.data(), static_cast<uint32_t>(request.size()), frame.data(), 1)));
    return frame;
}

// Opens the channel to the simulator with its reader, TCP_NODELAY as the
// benchmark's argument says; false (the benchmark skipped) when it cannot.
bool OpenChannel(benchmark::State& state, CFramedChannel& channel)
{
    std::string address;
    uint32_t port = 0;
    if (!Gateway(&address, &port)) {
        state.SkipWithError("KYX_BENCH_GATEWAY is not set: run through scripts/bench-netns");
        return false;
    }
    if (!channel.Open(address, port, PORT_TCP) || !channel.StartReader()) {
        state.SkipWithError("cannot open the channel to the simulator");
        return false;
    }
    const auto* tcp = dynamic_cast<const CTcpPort*>(channel.m_pPort.load().get());
    const int noDelay = static_cast<int>(state.range(0));
    if (tcp == nullptr ||
        ::setsockopt(tcp->GetSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0) {
        state.SkipWithError("cannot set TCP_NODELAY");
        return false;
    }
    return true;
}

void BM_DiagWriteBlockRoundTrip(benchmark::State& state)
{
    CFramedChannel channel;
    if (!OpenChannel(state, channel))
        return;

    // The simulator starts in the downloader; unlock it with any code.
    const Bytes unlock{0x0B, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t reply[64];
    uint32_t length = 0;
    SetFilter(channel.m_queue, {0x02});
    if (!channel.Write(0, unlock.data(), static_cast<uint32_t>(unlock.size()), 1, 2000) ||
        !channel.Read(reply, sizeof reply, &length, 2000)) {
        state.SkipWithError("the unlock was not answered");
        return;
    }

    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < BLOCKS; ++i)
        frames.push_back(WriteFrame(BASE_ADDRESS + i * BLOCK_SIZE));
    uint32_t block = 0;
    for (auto _ : state) {
        const uint32_t blockAddress = BASE_ADDRESS + block * BLOCK_SIZE;
        Bytes filter{0x02, 0, 0, 0, 0};
        WriteBe32(filter.data() + 1, blockAddress);
        SetFilter(channel.m_queue, filter);
        const Bytes& frame = frames[block];
        if (!channel.Write(1, frame.data(), static_cast<uint32_t>(frame.size()), 0, 2000) ||
            !channel.Read(reply, sizeof reply, &length, 2000) || length != 5) {
            state.SkipWithError("a block was not acknowledged");
            break;
        }
        block = (block + 1) % BLOCKS;
    }
    channel.Close();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
// What the engine sends after a restart of the module: the single wake byte
// 0x7E, which has no reply, then the handshake request (0x26, framed), whose
// reply is awaited. The second write follows the first without a reply in
// between.
void BM_WakeByteThenHandshake(benchmark::State& state)
{
    CFramedChannel channel;
    if (!OpenChannel(state, channel))
        return;
    Bytes handshake(133, 0);
    handshake[0] = 0x26;
    WriteLe32(handshake.data() + 3, 0x4B595855);
    const uint8_t wake = HDLC_FLAG;
    uint8_t reply[256];
    uint32_t length = 0;
    for (auto _ : state) {
        SetFilter(channel.m_queue, Bytes(handshake.begin(), handshake.begin() + 4));
        if (!channel.Write(1, &wake, 1, 0, 2000) ||
            !channel.Write(0, handshake.data(), static_cast<uint32_t>(handshake.size()), 1, 2000) ||
            !channel.Read(reply, sizeof reply, &length, 2000)) {
            state.SkipWithError("the handshake was not answered");
            break;
        }
    }
    channel.Close();
}
BENCHMARK(BM_WakeByteThenHandshake)->ArgName("nodelay")->Arg(0)->Arg(1)->UseRealTime()->MinTime(3.0)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_DiagWriteBlockRoundTrip)->ArgName("nodelay")->Arg(0)->Arg(1)->UseRealTime()->MinTime(3.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Its own main, in place of the benchmark library's: without a gateway there
// is nothing to measure, which is no error.
int main(int argc, char** argv)
{
    std::string address;
    uint32_t port = 0;
    if (!Gateway(&address, &port)) {
        if (std::getenv("KYX_BENCH_GATEWAY") != nullptr) {
            std::fprintf(stderr, "diag_write_bench: KYX_BENCH_GATEWAY is not ADDRESS:PORT\n");
            return 2;
        }
        std::printf("diag_write_bench: skipped, KYX_BENCH_GATEWAY is not set "
                    "(scripts/bench-netns runs it against gateway-sim across a veth pair)\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
