// One whole five-row upgrade run at the program's real waits, against
// gateway-sim (a child process on 127.0.0.1) with its own delays at their
// minimum: no wait for the router's result, no restart time of the module,
// no reply delay. Reported per run:
//   elapsed_ms        the run, from UpgradeThreadProc's start to its return
//   mandated_wait_ms  the pauses the run itself must make (every SleepMs on
//                     the run's thread: row pauses, settle times, the pauses
//                     before each module check, the reader's start)
//   sim_delay_ms      the delays configured in the simulator (all 0 here)
//   rest_ms           elapsed - mandated - simulator delays: the engine's own
//                     work, the transfers and the exchanges
//   rest_percent      rest_ms as a share of elapsed_ms (target: under 2 %)
//   other_pause_ms    pauses on other threads (the channel's reader after each
//                     stop), for information: the run waits on some of them,
//                     and they are part of rest_ms

#include "common/timing.h"
#include "common/window_hooks.h"
#include "engine/upgrade_engine.h"
#include "packages/package_writer.h"
#include "packages/upgrade_item.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

const std::array<uint8_t, 8> kUnlockCode = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

// ---- gateway-sim as a child process --------------------------------------------------------

class SimProcess {
public:
    SimProcess()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kyx-upgrade-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_folder = pattern;
    }
    ~SimProcess()
    {
        Stop();
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    // Starts it on 127.0.0.1 and a free port; waits (at most 10 s) for its port.
    bool Start(const std::vector<std::string>& options)
    {
        if (m_folder.empty())
            return false;
        std::vector<std::string> args = {KYX_GATEWAY_SIM, "--bind", "127.0.0.1", "--port", "0", "--port-file",
                                         m_folder + "/port", "--report", m_folder + "/report.json", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            std::ifstream in(m_folder + "/port");
            unsigned port = 0;
            if (in >> port && port != 0) {
                m_port = static_cast<uint16_t>(port);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // SIGTERM, and waits (at most 10 s, then SIGKILL) for its end; the report's text.
    std::string Stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (Clock::now() >= deadline) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            m_pid = -1;
        }
        std::ifstream in(m_folder + "/report.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    uint16_t Port() const { return m_port; }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// ---- The run's surroundings --------------------------------------------------------------------

// The window's list, doing nothing but answering.
class NullList : public IStatusList {
public:
    bool SetItemData(int row, COLORREF) override { return row >= 0 && row < 5; }
    bool SetItemText(int row, int, const std::string&) override { return row >= 0 && row < 5; }
    int GetColumnWidth(int) override { return 1000; }
    int GetStringWidth(const std::string& text) override { return static_cast<int>(text.size()) * 7; }
    bool SetColumnWidth(int, int) override { return true; }
    bool DeleteAllItems() override { return true; }
    int InsertItem(int row, const std::string&) override { return row; }
    COLORREF GetGrayTextColor() override { return 0; }
};

// The pauses made on the run's thread, unscaled (the divisor is 1 here).
thread_local bool t_bRunThread = false;
std::atomic<uint64_t> g_mandatedMs{0};
std::atomic<uint64_t> g_otherMs{0};

void CountPause(uint32_t ms)
{
    (t_bRunThread ? g_mandatedMs : g_otherMs) += ms;
}

// A wireless package of the given units (load address, length).
Bytes WirelessPackage(uint32_t fileKind, const std::vector<std::pair<uint32_t, uint32_t>>& units, uint64_t seed)
{
    PackageSpec spec;
    spec.dwFileKind = fileKind;
    spec.strVersion = "bench";
    for (size_t i = 0; i < units.size(); ++i) {
        UnitSpec unit;
        unit.dwMagic = UNIT_MAGIC_WIRELESS;
        unit.dwLoadAddress = units[i].first;
        unit.data = MakeSeededData(units[i].second, seed + i);
        unit.abUnlockCode = kUnlockCode;
        spec.units.push_back(std::move(unit));
    }
    Bytes bytes;
    std::string error;
    BuildPackage(spec, bytes, error);
    return bytes;
}

void BM_FiveRowUpgradeRun(benchmark::State& state)
{
    // A firmware of about 1 MiB and a dashboard of about 256 KiB, each with
    // a unit without data, beside the three embedded router images.
    static const Bytes firmware =
        WirelessPackage(FILE_KIND_FIRMWARE, {{0x00100000, 700000}, {0x00300000, 0}, {0x00400000, 350000}}, 11);
    static const Bytes dashboard =
        WirelessPackage(FILE_KIND_DASHBOARD, {{0x00800000, 200000}, {0x00900000, 0}, {0x00A00000, 62000}}, 22);

    for (auto _ : state) {
        state.PauseTiming();
        for (CUpgradeItem& item : g_UpgradeItems) {
            item.m_binFile.m_bValid = 0;
            item.m_bVersionOk = 0;
        }
        bool loaded = true;
        for (size_t row = 0; row < 3; ++row)
            loaded = loaded && g_UpgradeItems[row].m_binFile.LoadFromResource(g_EmbeddedImageIds[row]);
        loaded = loaded &&
                 g_UpgradeItems[3].m_binFile.LoadFromMemory(146, firmware.data(), static_cast<uint32_t>(firmware.size())) &&
                 g_UpgradeItems[4].m_binFile.LoadFromMemory(145, dashboard.data(), static_cast<uint32_t>(dashboard.size()));
        for (CUpgradeItem& item : g_UpgradeItems)
            item.m_bVersionOk = 1;
        SimProcess sim;
        // Every delay of the simulator at its minimum: 0.
        const std::vector<std::string> simOptions = {"--unlock-code", "1032547698BADCFE", "--result-delay-ms", "0",
                                                     "--restart-ms", "0", "--reply-delay-ms", "0"};
        if (!loaded || !sim.Start(simOptions)) {
            state.SkipWithError("cannot load the packages or start gateway-sim");
            return;
        }
        CUpgradeEngine engine;
        engine.m_log.m_strFile = sim.Folder() + "/KyxUpgradeLog.txt";
        engine.m_RouterIp = {{127, 0, 0, 1}};
        engine.m_RouterMac = {{0x02, 0x4B, 0x59, 0x58, 0x00, 0x01}};
        engine.m_nRouterPort = sim.Port();
        NullList list;
        engine.m_pList = &list;

        g_mandatedMs = 0;
        g_otherMs = 0;
        t_bRunThread = true;
        SetSleepObserver(&CountPause);
        state.ResumeTiming();

        const auto start = Clock::now();
        UpgradeThreadProc(&engine);
        const auto elapsed = Clock::now() - start;

        state.PauseTiming();
        SetSleepObserver(nullptr);
        t_bRunThread = false;
        const std::string report = sim.Stop();
        // Every row succeeded (a failure would have ended the run with its
        // result) and the simulator saw no protocol violation.
        const bool clean = engine.m_nResult == 103 && report.find("\"violations\": []") != std::string::npos &&
                           engine.m_log.m_strPending.empty();
        if (!clean) {
            state.SkipWithError("the run did not succeed cleanly; see the log in the temporary folder");
            return;
        }
        const double elapsedMs = std::chrono::duration<double, std::milli>(elapsed).count();
        const auto mandatedMs = static_cast<double>(g_mandatedMs.load());
        const double simDelayMs = 0;
        const double restMs = elapsedMs - mandatedMs - simDelayMs;
        state.counters["elapsed_ms"] = elapsedMs;
        state.counters["mandated_wait_ms"] = mandatedMs;
        state.counters["sim_delay_ms"] = simDelayMs;
        state.counters["rest_ms"] = restMs;
        state.counters["rest_percent"] = 100.0 * restMs / elapsedMs;
        state.counters["other_pause_ms"] = static_cast<double>(g_otherMs.load());
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FiveRowUpgradeRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
