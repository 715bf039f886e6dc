// Loading and verifying the embedded 3 MB APP package from a file, and what
// a loaded file package costs in memory: the file is read once into memory
// the package owns (RssAnon, malloc), so the bytes sent are the bytes
// verified whatever happens to the file later.
#include "resources/resource_data.h"
#include "packages/bin_file.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The APP package written once to a temporary file (kept in the page cache).
const std::string& AppPackagePath()
{
    static const std::string path = [] {
        uint32_t size = 0;
        const uint8_t* bytes = LoadResourceData(144, "BINARY", &size);
        if (bytes == nullptr)
            std::abort();
        char name[] = "/tmp/kyx-bench-app-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size))
            std::abort();
        close(fd);
        static const std::string keep = name;
        std::atexit([] { unlink(keep.c_str()); });
        return std::string(name);
    }();
    return path;
}

bool LoadFile(CBinFile& file)
{
    file.m_bValid = 0;
    file.m_strPath = AppPackagePath();
    file.m_nResId = 0;
    return file.Load();
}

void BM_LoadAppPackageFromFile(benchmark::State& state)
{
    uint64_t bytes = 0;
    for (auto _ : state) {
        CBinFile file;
        if (!LoadFile(file))
            state.SkipWithError("the APP package did not load");
        bytes += file.GetSize();
        benchmark::DoNotOptimize(file.m_pData);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LoadAppPackageFromFile)->Unit(benchmark::kMillisecond);

// The same checks without the read: the file rules over the resource's
// bytes where they lie.
void BM_VerifyAppPackageInPlace(benchmark::State& state)
{
    uint32_t size = 0;
    const uint8_t* bytes = LoadResourceData(144, "BINARY", &size);
    for (auto _ : state) {
        CBinFile file;
        file.LoadFromMemory(0, bytes, size);  // id 0: every file test, then refused for its id
        if (file.m_units.size() != 1)
            state.SkipWithError("the APP package did not parse");
        benchmark::DoNotOptimize(file.m_units.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_VerifyAppPackageInPlace)->Unit(benchmark::kMillisecond);

// Bytes malloc holds: small blocks plus large ones it mapped (the 3 MB copy
// is one of those).
size_t HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A "Name:   123 kB" line of /proc/self/status, in KiB.
long StatusKiB(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

void BM_FilePackageResidentMemory(benchmark::State& state)
{
    long anonGrowth = 0;
    long fileGrowth = 0;
    long heapGrowth = 0;
    uint32_t size = 0;
    AppPackagePath();  // written before measuring: it reads the embedded copy
    for (auto _ : state) {
        const long anonBefore = StatusKiB("RssAnon");
        const long fileBefore = StatusKiB("RssFile");
        const size_t heapBefore = HeapBytes();
        {
            CBinFile file;
            if (!LoadFile(file))
                state.SkipWithError("the APP package did not load");
            size = file.GetSize();
            anonGrowth = std::max(anonGrowth, StatusKiB("RssAnon") - anonBefore);
            fileGrowth = std::max(fileGrowth, StatusKiB("RssFile") - fileBefore);
            heapGrowth = std::max(heapGrowth, static_cast<long>(HeapBytes() - heapBefore));
        }
    }
    state.counters["package_KiB"] = size / 1024.0;
    state.counters["RssFile_growth_KiB"] = static_cast<double>(fileGrowth);  // file pages mapped
    state.counters["RssAnon_growth_KiB"] = static_cast<double>(anonGrowth);  // private memory: the copy
    state.counters["heap_growth_bytes"] = static_cast<double>(heapGrowth);   // malloc'd while loaded
}
BENCHMARK(BM_FilePackageResidentMemory)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
