// Throughput of the CRC and the frame coding over a 4 KiB block (one DIAG_Write
// data block) and 1 MiB (a large package), in bytes per second.
#include "common/crc16.h"
#include "common/hdlc.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The fixed seed gives every run and every benchmark the same bytes; each byte is the low eight
// bits of one generator output.
std::vector<uint8_t> RandomBytes(size_t n)
{
    std::mt19937 rng(1280);
    std::vector<uint8_t> data(n);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    return data;
}

void BM_Crc16(benchmark::State& state)
{
    const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(data.data(), static_cast<uint32_t>(data.size())));
    // Bytes per second are iterations times the input length, so the 4 KiB and 1 MiB results
    // compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_HdlcEncode(benchmark::State& state)
{
    const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    // Sized by HdlcMaxFrameSize for this input and allocated once, outside the timed loop.
    std::vector<uint8_t> out(HdlcMaxFrameSize(data.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(HdlcEncode(data.data(), static_cast<uint32_t>(data.size()), out.data(), 1));
        // Makes the written frame count as observed, so the encoding into out is kept.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_HdlcDecode(benchmark::State& state)
{
    const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> frame(HdlcMaxFrameSize(data.size()));
    // Encoded once before timing, so only decoding is measured.
    const auto length = static_cast<uint32_t>(HdlcEncode(data.data(), static_cast<uint32_t>(data.size()), frame.data(), 1));
    std::vector<uint8_t> out(length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(HdlcDecode(frame.data(), length, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each Arg is an input size: 4 << 10 is 4096 bytes, 1 << 20 is 1048576.
BENCHMARK(BM_Crc16)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_HdlcEncode)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_HdlcDecode)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace
