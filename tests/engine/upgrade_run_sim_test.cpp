// Whole upgrade runs against gateway-sim, as one table: each run schedules
// rows, starts the simulator with the options that provoke what it is about,
// runs UpgradeThreadProc on a worker thread and checks what every row went
// through (texts, colours, percentages), the log file's lines in order, the
// end of the run, and the simulator's report (router images by SHA-256,
// wireless images per load address, the commands in order, violations).
// Everything talks to 127.0.0.1 only; the waits of both sides are divided.

#include "run_expectation.h"
#include "sim_test_support.h"

#include "common/timing.h"
#include "engine/upgrade_engine.h"
#include "packages/upgrade_item.h"
#include "resources/string_table.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

namespace enginetest {
namespace {

// The tool's and the simulator's waits are divided alike. Under
// ThreadSanitizer everything runs several times slower, so by less.
#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kDivisor = 10;
#else
constexpr uint32_t kDivisor = 20;
#endif
// A run that has not ended after this long has hung (the longest run here
// takes a few seconds).
constexpr uint32_t kRunLimitMs = 180000;

// ---- The table -----------------------------------------------------------------------------------

enum class Setup {
    Standard,       // the embedded router images and the two wireless packages
    MultiUnitApp,   // row 1 from a package file with two units
    ChangedFiles,   // rows 0 and 1 from files, one rewritten and one truncated after the load
};

enum class Hook {
    None,
    WaitForDropBeforeFirstPacket,  // the connection's reset has come before the first packet goes
    WaitForDropDuringApp,          // ... before the APP image's next block after 10 %
    KillAtThirtyPercentOfApp,      // the simulator dies during the APP image
    KillAfterFirstFirmwareBlock,   // the simulator dies during the firmware image
};

struct RunCase {
    const char* name;
    std::vector<int> rows;
    std::vector<std::string> options;
    std::function<void(CExpect&, const Packages&)> expect;
    Setup setup = Setup::Standard;
    Hook hook = Hook::None;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kAllRows = {0, 1, 2, 3, 4};
const std::vector<int> kWirelessRows = {3, 4};

std::vector<RunCase> Cases()
{
    return {
        {"all_five_rows_succeed", kAllRows, {},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterRowsOk(e, p);
             EraseNvram(e);
             FirmwareOk(e, p);
             DashboardOk(e, p);
             RunEnd(e, true);
         }},
        {"119_no_connection", kAllRows, {"--no-tcp"},
         [](CExpect& e, const Packages&) {
             RunStart(e);
             e.Row(IMAGE_BOOT);
             e.Result(IDS_TCP_CONNECT_FAILED);
             RunEnd(e, true);
         }},
        {"120_connection_reset_before_the_begin_packet", kAllRows, {"--drop-after", "0", "--max-connections", "1"},
         [](CExpect& e, const Packages&) {
             RunStart(e);
             e.Row(IMAGE_BOOT);
             e.Percent(0);
             e.LogText("Sending RUT Begin Pkt");
             e.Result(IDS_START_COMMAND_FAILED);
             RunEnd(e, true);
         },
         Setup::Standard, Hook::WaitForDropBeforeFirstPacket},
        {"121_connection_reset_during_the_image", {1, 2, 3, 4},
         {"--drop-after", "100000", "--max-connections", "1"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             // Where the writes start to fail depends on the kernel's buffers.
             RouterTransfer(e, IMAGE_APP, p.routerData[IMAGE_APP], 0);
             e.Log("Router Block\\d+ Transfer Fail: .+");
             e.Result(IDS_ROUTER_TRANSMIT_FAILED);
             e.routerImages.push_back({"", 0, false, std::nullopt});
             e.violations = {"router image incomplete"};
             RunEnd(e, true);
         },
         Setup::Standard, Hook::WaitForDropDuringApp},
        {"121_router_package_of_two_units_refused", kAllRows, {},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterRowOk(e, IMAGE_BOOT, p);
             e.Row(IMAGE_APP);
             e.Percent(0);
             e.LogText("Router package refused: 2 units, a router image must have exactly one");
             e.Result(IDS_ROUTER_TRANSMIT_FAILED);
             RunEnd(e, true);
         },
         Setup::MultiUnitApp},
        {"122_router_reports_failure", kAllRows, {"--router-result", "3"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterTransfer(e, IMAGE_BOOT, p.routerData[IMAGE_BOOT]);
             RouterResultWait(e);
             e.Log("TCP_GetRouterResult's ElapsedTime = \\d+ ms, Result = 3");
             e.Percent(100);
             e.Result(IDS_ROUTER_RESULT_FAIL);
             e.routerImages.push_back({Sha(p.routerData[IMAGE_BOOT]), p.routerData[IMAGE_BOOT].size(), true, 3});
             RunEnd(e, true);
         }},
        {"123_router_result_never_comes", kAllRows, {"--no-router-result"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterTransfer(e, IMAGE_BOOT, p.routerData[IMAGE_BOOT]);
             RouterResultWait(e);
             e.OpenPercents();
             e.Result(IDS_ROUTER_RESULT_TIMEOUT);
             e.routerImages.push_back(
                 {Sha(p.routerData[IMAGE_BOOT]), p.routerData[IMAGE_BOOT].size(), true, std::nullopt});
             RunEnd(e, true);
         }},
        {"result_packet_right_after_the_last_byte", {0}, {"--result-delay-ms", "0"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterRowOk(e, IMAGE_BOOT, p);
             RunEnd(e, false);
         }},
        {"133_nvram_erase_fails", kAllRows, {"--no-echo", "6"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterRowsOk(e, p);
             EraseNvram(e);
             e.Cmd("erase-nvram");
             e.Cmd("erase-nvram");
             // The last router row upgraded shows why the run ended.
             e.Row(IMAGE_CUSTOMIZATION);
             e.Result(IDS_ERASE_NVRAM_FAILED);
             RunEnd(e, true);
         }},
        {"125_nv_backup_fails", kWirelessRows, {"--nv-backup-fail", "1"},
         [](CExpect& e, const Packages&) {
             RunStart(e);
             WirelessStart(e, IMAGE_FIRMWARE);
             HandShake(e, "(0,0)");
             e.Step(IDS_BACKING_UP_NV);
             e.Cmd("nv-backup");
             e.LogText("Backup NV: 单板状态不正确");
             e.Result(IDS_NV_BACKUP_FAILED);
             RunEnd(e, true);
         }},
        {"126_firmware_version_unreadable", kWirelessRows, {"--no-answer", "board-version"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             Blocks(e, p.firmware);
             Restart(e);
             WaitForRestart(e, "(0,0)");
             NvRestoreCheck(e, "Restore Success");
             FailedTries(e, "board-version", "Execute#%d> Read Fail", "DIAG_QueryBoardVersion");
             e.Result(IDS_VERSION_CHECK_FAILED);
             RunEnd(e, true);
         }},
        {"126_dashboard_version_refused", kWirelessRows, {"--error-reply", "iso-version=0x13"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareOk(e, p);
             DashboardUntilUnlock(e);
             Blocks(e, p.dashboard);
             Restart(e);
             WaitForRestart(e, "(0,0)");
             e.Cmd("iso-version");
             e.LogText("Execute#1> 13");
             e.LogText("DIAG_QueryISOVersion: Write or Read Fail");
             e.Result(IDS_VERSION_CHECK_FAILED);
             RunEnd(e, true);
         }},
        {"127_switch_to_the_downloader_refused", kWirelessRows, {"--error-reply", "switch-downloader=0x14"},
         [](CExpect& e, const Packages&) {
             RunStart(e);
             WirelessStart(e, IMAGE_FIRMWARE);
             HandShake(e, "(0,0)");
             e.Step(IDS_BACKING_UP_NV);
             e.Cmd("nv-backup");
             e.Step(IDS_ACCESSING_OFFLINE);
             e.Cmd("change-mode");
             e.LogText("Sending FWT Begin Pkt");
             e.Cmd("fwt-begin");
             e.Step(IDS_SWITCHING_DOWNLOADING);
             e.Cmd("switch-downloader");
             e.LogText("Execute#1> 14");
             e.LogText("DIAG_SwitchToDownloader: Write or Read Fail");
             e.Result(IDS_SWITCH_DOWNLOADING_FAILED);
             RunEnd(e, true);
         }},
        {"128_unlock_code_refused_also_after_the_forcing_mode", kWirelessRows,
         {"--unlock-code", "0011223344556677"},
         [](CExpect& e, const Packages&) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             e.commands.pop_back();  // the first unlock is one of the five tries
             FailedTries(e, "unlock", Literal("Execute#%d> (03 0B 10)"), "DIAG_Unlock");
             e.Status("Enter Forcing Download Mode ...");
             e.Cmd("enter-force-load");
             e.Cmd("check");
             e.Cmd("handshake-sync");
             FailedTries(e, "unlock", Literal("Execute#%d> (03 0B 10)"), "DIAG_Unlock");
             e.Result(IDS_UNLOCK_FAILED);
             e.violations.assign(10, "wrong unlock code");
             RunEnd(e, true);
         }},
        {"128_unlock_refused_and_forcing_command_unanswered", kWirelessRows,
         {"--error-reply", "unlock=0x03", "--no-echo", "7"},
         [](CExpect& e, const Packages&) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             e.commands.pop_back();
             FailedTries(e, "unlock", Literal("Execute#%d> (03 0B 10)"), "DIAG_Unlock");
             e.Status("Enter Forcing Download Mode ...");
             e.Cmd("enter-force-load");
             e.Result(IDS_UNLOCK_FAILED);
             RunEnd(e, true);
         }},
        {"129_block_refused_on_every_try", kWirelessRows, {"--refuse-block", "3"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             Blocks(e, p.firmware, 2);
             for (int n = 1; n <= 5; ++n) {
                 e.Cmd("write");
                 e.LogText("DIAG_Write#" + std::to_string(n) + "> Exec Fail");
             }
             e.LogText("Unit1 Block3: Download Fail");
             e.Result(IDS_DOWNLOAD_FAILED);
             RunEnd(e, true);
         }},
        {"129_block_never_acknowledged", kWirelessRows, {"--no-ack-block", "5"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareOk(e, p);
             DashboardUntilUnlock(e);
             Blocks(e, p.dashboard, 4);
             for (int n = 1; n <= 5; ++n) {
                 e.Cmd("write");
                 e.LogText("DIAG_Write#" + std::to_string(n) + "> Read Fail");
             }
             e.LogText("Unit3 Block3: Download Fail");
             e.Result(IDS_DOWNLOAD_FAILED);
             RunEnd(e, true);
         }},
        {"130_restart_refused", kWirelessRows, {"--error-reply", "reset=0x03"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             Blocks(e, p.firmware);
             e.Step(IDS_RESTARTING_WIRELESS);
             FailedTries(e, "reset", Literal("Execute#%d> (03 0A 00)"), "DIAG_Reset");
             e.Result(IDS_RESTART_FAILED);
             RunEnd(e, true);
         }},
        {"131_module_never_back_after_the_restart", kWirelessRows, {"--never-back", "2"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             Blocks(e, p.firmware);
             Restart(e);
             e.Step(IDS_PREPARING_WIRELESS);
             e.Percent(0);
             e.Cmd("check");
             e.LogText("Waiting: First Check Fail");
             e.Result(IDS_RESTART_TIMEOUT);
             RunEnd(e, true);
         }},
        {"132_still_in_the_downloader_after_the_restart", kWirelessRows, {"--still-in-downloader"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             Blocks(e, p.firmware);
             Restart(e);
             WaitForRestart(e, "(1,1)");
             e.LogText("Still in downloader after reboot");
             e.Result(IDS_NV_RESTORE_CHECK_FAILED);
             RunEnd(e, true);
         }},
        {"132_nv_restore_fails", kWirelessRows, {"--restore-status", "1,1", "--nv-restore-fail", "3"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             Blocks(e, p.firmware);
             Restart(e);
             WaitForRestart(e, "(0,0)");
             e.Step(IDS_CHECK_NV_RESTORE);
             for (int pass = 0; pass < 2; ++pass) {
                 for (int n = 1; n <= 2; ++n) {
                     e.LogText("  Try" + std::to_string(n) + ": Reading restored status ...");
                     e.Cmd("nv-restore-status");
                     e.LogText("DIAG_NV_QueryRestoreStatus: Restore Fail");
                 }
                 e.Cmd("nv-restore");
                 e.LogText("Restore NV: CRC校验失败");
             }
             e.Result(IDS_NV_RESTORE_CHECK_FAILED);
             RunEnd(e, true);
         }},
        {"forcing_mode_after_a_failed_first_handshake", kWirelessRows, {"--handshake-status", "3,1"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             WirelessStart(e, IMAGE_FIRMWARE);
             e.Cmd("handshake");
             e.LogText("DIAG_HandShake: status = 3");
             e.Status("Enter Forcing Download Mode ...");
             e.Cmd("enter-force-load");
             e.Cmd("check");
             HandShake(e, "(1,1)");
             // In the downloader and offline: no backup, no offline mode, the
             // Force packet, no switch and no wait.
             e.LogText("Have Enter Downloader Mode");
             e.LogText("Sending FWT Force Pkt");
             e.Cmd("fwt-force");
             Unlock(e);
             Blocks(e, p.firmware);
             e.LogText("Leave Forcing Download Mode ...");
             e.Cmd("leave-force-load");
             Restart(e);
             WaitForRestart(e, "(0,0)");
             NvRestoreCheck(e, "No Backup to Restore");
             BoardVersion(e);
             e.Result(IDS_DOWNLOAD_SUCCESSFULLY);
             DashboardOk(e, p, true);
             RunEnd(e, true);
         }},
        // Both handshakes fail: the row goes on as for a module offline and in
        // its downloader, and ends with the result of its other steps.
        {"failed_handshake_leaves_the_result_to_the_later_steps", {3}, {"--handshake-status", "3,2"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             WirelessStart(e, IMAGE_FIRMWARE);
             e.Cmd("handshake");
             e.LogText("DIAG_HandShake: status = 3");
             e.Status("Enter Forcing Download Mode ...");
             e.Cmd("enter-force-load");
             e.Cmd("check");
             e.Cmd("handshake");
             e.LogText("DIAG_HandShake: status = 3");
             e.LogText("HandShakeModule: the module did not answer the handshake");
             e.LogText("Have Enter Downloader Mode");
             e.LogText("Sending FWT Force Pkt");
             e.Cmd("fwt-force");
             Unlock(e);
             Blocks(e, p.firmware);
             e.LogText("Leave Forcing Download Mode ...");
             e.Cmd("leave-force-load");
             Restart(e);
             WaitForRestart(e, "(0,0)");
             NvRestoreCheck(e, "No Backup to Restore");
             BoardVersion(e);
             e.Result(IDS_DOWNLOAD_SUCCESSFULLY);
             RunEnd(e, true);
         }},
        {"forcing_mode_after_a_failed_first_unlock", {3}, {"--error-reply", "unlock=0x03,5"},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             e.commands.pop_back();
             FailedTries(e, "unlock", Literal("Execute#%d> (03 0B 10)"), "DIAG_Unlock");
             e.Status("Enter Forcing Download Mode ...");
             e.Cmd("enter-force-load");
             e.Cmd("check");
             e.Cmd("handshake-sync");
             e.Cmd("unlock");
             Blocks(e, p.firmware);
             e.LogText("Leave Forcing Download Mode ...");
             e.Cmd("leave-force-load");
             Restart(e);
             WaitForRestart(e, "(0,0)");
             NvRestoreCheck(e, "Restore Success");
             BoardVersion(e);
             e.Result(IDS_DOWNLOAD_SUCCESSFULLY);
             RunEnd(e, true);
         }},
        {"no_scheduled_row", {}, {},
         [](CExpect& e, const Packages&) {
             RunStart(e);
             RunEnd(e, false);
         }},
        {"only_boot_among_the_router_rows_no_erase", {0, 4}, {},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterRowOk(e, IMAGE_BOOT, p);
             DashboardOk(e, p);
             RunEnd(e, true);
         }},
        {"package_files_rewritten_and_truncated_after_the_load", {0, 1}, {},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterRowOk(e, IMAGE_BOOT, p);
             RouterRowOk(e, IMAGE_APP, p);
             EraseNvram(e);
             RunEnd(e, false);
         },
         Setup::ChangedFiles},
        {"simulator_killed_during_a_router_image", kAllRows, {},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             RouterRowOk(e, IMAGE_BOOT, p);
             RouterTransfer(e, IMAGE_APP, p.routerData[IMAGE_APP], 30);
             e.Log("Router Block\\d+ Transfer Fail: .+");
             e.Result(IDS_ROUTER_TRANSMIT_FAILED);
             e.report = false;
             RunEnd(e, true);
         },
         Setup::Standard, Hook::KillAtThirtyPercentOfApp},
        {"simulator_killed_during_a_wireless_image", kWirelessRows, {},
         [](CExpect& e, const Packages& p) {
             RunStart(e);
             FirmwareUntilUnlock(e);
             Blocks(e, p.firmware, 1);
             // The port reconnects by itself; with tests running side by side,
             // another test's simulator may have taken the freed port number
             // meanwhile and refuse the block (it is not unlocked there).
             for (int n = 1; n <= 5; ++n)
                 e.Log("DIAG_Write#" + std::to_string(n) + "> (Write|Read|Exec) Fail");
             e.LogText("Unit1 Block2: Download Fail");
             e.Result(IDS_DOWNLOAD_FAILED);
             e.report = false;
             RunEnd(e, true);
         },
         Setup::Standard, Hook::KillAfterFirstFirmwareBlock},
    };
}

// ---- The fixture ---------------------------------------------------------------------------------

class UpgradeRunSim : public simtest::SimFixture<::testing::TestWithParam<RunCase>> {
protected:
    UpgradeRunSim() : SimFixture(kDivisor) {}

    static void SetUpTestSuite()
    {
        // The log file is written in the locale's codeset; the module's
        // Chinese failure texts survive only in UTF-8. Set before any thread.
        std::setlocale(LC_ALL, "C.UTF-8");
    }

    void SetUp() override
    {
        SimFixture::SetUp();
        ResetUpgradeSlots();
        g_nLastPercent = -1;
        SetMainDialog(&m_notifier);
        m_notifier.Watch(&m_engine);
        m_engine.m_pList = &m_list;
        m_engine.m_log.m_strFile = m_folder.Path() + "/KyxUpgradeLog.txt";
        m_engine.m_log.m_bEnabled = 1;
        m_engine.m_RouterIp = {{127, 0, 0, 1}};
        m_engine.m_RouterMac = {{0x02, 0x4B, 0x59, 0x58, 0x00, 0x01}};
    }

    void TearDown() override
    {
        SetMainDialog(nullptr);
        m_list.SetTextHook(nullptr);
        if (m_sim)
            m_sim->Resume();  // a run that failed before its hook may have left it stopped
        ResetUpgradeSlots();
        if (HasFailure()) {
            std::cerr << "upgrade log:\n" << ReadFile(m_engine.m_log.m_strFile) << m_engine.m_log.m_strPending;
            for (int row = 0; row < kRows; ++row) {
                std::cerr << "row " << row << ":";
                for (const StatusEntry& s : m_list.Row(row).statuses)
                    std::cerr << " [" << s.text << "]";
                for (const std::string& s : m_list.Row(row).percents)
                    std::cerr << " " << s;
                std::cerr << "\n";
            }
        }
        SimFixture::TearDown();
    }

    // Loads the packages of `rows` as `setup` says; false (with the test
    // failed) when the run cannot take place.
    bool Prepare(const RunCase& c)
    {
        for (const int row : c.rows) {
            if (row >= IMAGE_FIRMWARE) {
                LoadWirelessSlot(row, m_packages.Wireless(row));
                continue;
            }
            if (c.setup == Setup::MultiUnitApp && row == IMAGE_APP) {
                const std::string path = m_folder.Path() + "/app_two_units.bin";
                if (!WriteFile(path, MakeRouterPackage(IMAGE_APP, 20000, 2, 77)) || !LoadFileSlot(row, path)) {
                    ADD_FAILURE() << "cannot load " << path;
                    return false;
                }
                continue;
            }
            if (c.setup == Setup::ChangedFiles)
                continue;
            LoadEmbeddedRouterSlot(row);
            m_packages.routerData[static_cast<size_t>(row)] = SlotUnitData(row, 0);
        }
        if (c.setup == Setup::ChangedFiles)
            return PrepareChangedFiles();
        return !HasFatalFailure();
    }

    // Rows 0 and 1 from package files; once loaded, the first is rewritten in
    // place with other bytes and the second cut to half its length. The
    // device must still receive the bytes that were verified.
    bool PrepareChangedFiles()
    {
        struct File {
            int row;
            ImageType type;
            uint32_t length;
            std::string path;
            Bytes bytes;
        };
        File files[] = {{IMAGE_BOOT, IMAGE_BOOT, 50000, m_folder.Path() + "/boot.bin", {}},
                        {IMAGE_APP, IMAGE_APP, 300000, m_folder.Path() + "/app.bin", {}}};
        for (File& f : files) {
            f.bytes = MakeRouterPackage(f.type, f.length, 1, 500 + static_cast<uint64_t>(f.row));
            if (!WriteFile(f.path, f.bytes) || !LoadFileSlot(f.row, f.path)) {
                ADD_FAILURE() << "cannot load " << f.path;
                return false;
            }
            m_packages.routerData[static_cast<size_t>(f.row)] = SlotUnitData(f.row, 0);
        }
        // Rewritten in place: same length, other bytes.
        Bytes other = MakeRouterPackage(IMAGE_BOOT, 50000, 1, 999);
        const int fd = ::open(files[0].path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool rewritten =
            fd >= 0 && ::pwrite(fd, other.data(), other.size(), 0) == static_cast<ssize_t>(other.size());
        if (fd >= 0)
            ::close(fd);
        const bool truncated = ::truncate(files[1].path.c_str(), static_cast<off_t>(files[1].bytes.size() / 2)) == 0;
        EXPECT_TRUE(rewritten && truncated);
        return rewritten && truncated;
    }

    void InstallHook(Hook hook)
    {
        switch (hook) {
        case Hook::None:
            return;
        case Hook::WaitForDropBeforeFirstPacket:
            // The simulator resets the connection as it accepts it. Stopped
            // meanwhile, it lets the run's connect complete first (a reset
            // before the connect's end would make the connect fail, 119);
            // it goes on, and resets, once the first row has begun.
            EXPECT_TRUE(m_sim->Pause());
            m_list.SetTextHook([this](int row, int column, const std::string&) {
                if (row == IMAGE_BOOT && column == COLUMN_PERCENT && !m_bHookDone.exchange(true)) {
                    m_sim->Resume();
                    EXPECT_TRUE(m_sim->WaitForLog("reset (--drop-after)", 10000));
                }
            });
            return;
        case Hook::WaitForDropDuringApp:
            // The kernel's buffers could take in the whole image before the
            // simulator, which resets only after reading its bytes, gets to
            // it: the run waits here until the reset has come.
            m_list.SetTextHook([this](int row, int column, const std::string& text) {
                if (row == IMAGE_APP && column == COLUMN_PERCENT && std::atoi(text.c_str()) >= 10 &&
                    !m_bHookDone.exchange(true)) {
                    EXPECT_TRUE(m_sim->WaitForLog("reset (--drop-after)", 10000));
                }
            });
            return;
        case Hook::KillAtThirtyPercentOfApp:
            m_list.SetTextHook([this](int row, int column, const std::string& text) {
                if (row == IMAGE_APP && column == COLUMN_PERCENT && std::atoi(text.c_str()) >= 30 &&
                    !m_bHookDone.exchange(true))
                    m_sim->Kill();
            });
            return;
        case Hook::KillAfterFirstFirmwareBlock:
            m_list.SetTextHook([this](int row, int column, const std::string&) {
                const bool downloading =
                    !m_list.Row(row).statuses.empty() &&
                    m_list.Row(row).statuses.back().text == LoadString(IDS_DOWNLOADING_FIRMWARE);
                if (row == IMAGE_FIRMWARE && column == COLUMN_PERCENT && downloading && !m_bHookDone.exchange(true))
                    m_sim->Kill();
            });
            return;
        }
    }

    // Runs the engine's worker to its end (the engine's `run`-th run); false
    // when it did not end in time.
    bool RunUpgrade(size_t run = 1)
    {
        std::thread worker([this] { UpgradeThreadProc(&m_engine); });
        bool done = m_notifier.WaitDone(kRunLimitMs, run);
        if (!done) {
            ADD_FAILURE() << "the run did not end within " << kRunLimitMs << " ms";
            m_sim->Kill();  // every wait of the run then ends within its own time-out
        }
        worker.join();
        return done;
    }

    // Waits (at most 10 s) until the simulator has seen the end of every
    // connection it accepted.
    bool WaitConnectionsEnded() const
    {
        static const std::regex opened("connection \\d+ from \\S+ opened");
        static const std::regex ended("connection \\d+ (closed|reset)");
        for (int i = 0; i < 1000; ++i) {
            const std::string log = m_sim->Log();
            const auto count = [&log](const std::regex& re) {
                return std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator());
            };
            if (count(ended) >= count(opened))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void CheckRows(const CExpect& e)
    {
        for (int row = 0; row < kRows; ++row) {
            const RowRecord record = m_list.Row(row);
            const auto r = static_cast<size_t>(row);
            if (e.statusTexts[r].empty() && e.percents[r].empty()) {
                EXPECT_EQ(record.writes, 0) << "row " << row << " was to stay as Check left it";
                continue;
            }
            std::vector<std::string> texts;
            std::vector<COLORREF> colors;
            for (const StatusEntry& s : record.statuses) {
                texts.push_back(s.text);
                colors.push_back(s.color);
            }
            EXPECT_TRUE(LinesMatch(texts, e.statusTexts[r])) << "Status texts of row " << row;
            EXPECT_EQ(colors, e.statusColors[r]) << "Status colours of row " << row;
            if (!e.statusColors[r].empty()) {
                EXPECT_EQ(record.color, e.statusColors[r].back()) << "row " << row;
            }

            const std::vector<std::string>& expected = e.percents[r];
            if (!e.percentsOpen[r]) {
                EXPECT_EQ(record.percents, expected) << "percentages of row " << row;
                continue;
            }
            ASSERT_GE(record.percents.size(), expected.size()) << "percentages of row " << row;
            EXPECT_EQ(std::vector<std::string>(record.percents.begin(),
                                               record.percents.begin() + static_cast<ptrdiff_t>(expected.size())),
                      expected)
                << "percentages of row " << row;
            int last = expected.empty() ? -1 : std::atoi(expected.back().c_str());
            for (size_t i = expected.size(); i < record.percents.size(); ++i) {
                const int value = std::atoi(record.percents[i].c_str());
                EXPECT_TRUE(value > last && value < 100) << "row " << row << ": " << record.percents[i];
                last = value;
            }
        }
    }

    void CheckReport(const CExpect& e, const nlohmann::json& report)
    {
        ASSERT_TRUE(report.is_object());
        std::vector<std::string> violations;
        for (const auto& v : report["violations"])
            violations.push_back(v["kind"]);
        EXPECT_EQ(violations, e.violations) << report["violations"].dump(2);

        std::vector<std::string> commands;
        for (const auto& c : report["commands"])
            commands.push_back(c["command"]);
        EXPECT_EQ(CollapseChecks(commands), CollapseChecks(e.commands));

        const auto& images = report["router_images"];
        ASSERT_EQ(images.size(), e.routerImages.size()) << images.dump(2);
        for (size_t i = 0; i < images.size(); ++i) {
            const RouterImageExpect& x = e.routerImages[i];
            EXPECT_EQ(images[i]["complete"].get<bool>(), x.complete) << i;
            if (!x.sha256.empty()) {
                EXPECT_EQ(images[i]["sha256"], x.sha256) << "router image " << i;
                EXPECT_EQ(images[i]["length"].get<uint64_t>(), x.length) << "router image " << i;
                EXPECT_EQ(images[i]["announced_length"].get<uint64_t>(), x.length) << "router image " << i;
            } else {
                EXPECT_LT(images[i]["length"].get<uint64_t>(), images[i]["announced_length"].get<uint64_t>());
            }
            if (x.result) {
                EXPECT_EQ(images[i]["result"].get<int32_t>(), *x.result) << i;
            } else {
                EXPECT_TRUE(images[i]["result"].is_null()) << i;
            }
        }

        std::vector<std::map<uint64_t, std::string>> downloads;
        for (const auto& image : report["wireless_images"]) {
            const size_t d = image["download"].get<size_t>();
            if (downloads.size() < d)
                downloads.resize(d);
            downloads[d - 1][image["load_address"].get<uint64_t>()] = image["sha256"].get<std::string>();
            EXPECT_TRUE(image["complete"].get<bool>());
        }
        EXPECT_EQ(downloads, e.downloads) << report["wireless_images"].dump(2);

        // The engine closed its connection before the simulator stopped.
        for (const auto& c : report["connections"])
            EXPECT_EQ(c["event"].get<std::string>().find("closed at shutdown"), std::string::npos) << c.dump();
    }

    CTempFolder m_folder;
    CRecordingList m_list;
    CRecordingNotifier m_notifier;
    CUpgradeEngine m_engine;
    Packages m_packages;
    std::atomic<bool> m_bHookDone{false};
};

TEST_P(UpgradeRunSim, Run)
{
    const RunCase& c = GetParam();
    // The versions the expected log lines name, whatever the simulator's
    // defaults, also after the images are written.
    std::vector<std::string> options = {"--unlock-code", kUnlockCodeHex, "--firmware-version", kFirmwareVersion,
                                        "--dashboard-version", kDashboardVersion, "--keep-versions"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_NO_FATAL_FAILURE(StartSim(options));
    if (!Prepare(c) || HasFatalFailure())
        return;
    m_engine.m_nRouterPort = m_sim->Port();
    InstallHook(c.hook);

    CExpect e;
    c.expect(e, m_packages);
    ASSERT_TRUE(RunUpgrade());

    CheckRows(e);
    // The whole log went to its file at the end of the run.
    EXPECT_TRUE(LinesMatch(LogMessages(ReadFile(m_engine.m_log.m_strFile)), e.log));
    EXPECT_TRUE(m_engine.m_log.m_strPending.empty());
    EXPECT_EQ(m_engine.m_nState.load(), 0);
    EXPECT_EQ(m_notifier.StateAtDone(), 0);
    EXPECT_EQ(m_notifier.Codes(), std::vector<uint32_t>{NOTIFY_UPGRADE_DONE});
    EXPECT_EQ(m_engine.m_channel.m_lState.load(), CHANNEL_CLOSED);

    if (e.report) {
        // The engine's close reaches the simulator a moment later.
        EXPECT_TRUE(WaitConnectionsEnded());
        CheckReport(e, m_sim->Stop());
    }
}

// A failing run, then a succeeding one, on one engine and one list: the
// second run starts with its own result and without the first one's forcing
// download mode. (The first run leaves m_nResult at 129 and m_bForceLoad set:
// kept, the second would show "Download failed" and tell the router to leave
// the forcing mode after its download.)
class UpgradeRunSimTwice : public UpgradeRunSim {};

TEST_F(UpgradeRunSimTwice, FailingRunThenSucceedingRunOnOneEngine)
{
    const std::vector<std::string> common = {"--unlock-code", kUnlockCodeHex, "--firmware-version",
                                             kFirmwareVersion, "--dashboard-version", kDashboardVersion,
                                             "--keep-versions"};
    RunCase first{"handshake_fails_then_a_block_is_refused", {IMAGE_FIRMWARE}, {}, nullptr};
    std::vector<std::string> options = common;
    options.insert(options.end(), {"--handshake-status", "3,1", "--refuse-block", "3"});
    ASSERT_NO_FATAL_FAILURE(StartSim(options));
    ASSERT_TRUE(Prepare(first));
    m_engine.m_nRouterPort = m_sim->Port();
    ASSERT_TRUE(RunUpgrade(1));
    ASSERT_EQ(m_engine.m_nResult, IDS_DOWNLOAD_FAILED);
    ASSERT_EQ(m_engine.m_bForceLoad, 1);
    EXPECT_TRUE(WaitConnectionsEnded());
    m_sim->Stop();

    // The window's next Check fills the rows again; the log file holds the
    // first run's lines, which are not looked at here.
    m_list.DeleteAllItems();
    ASSERT_EQ(std::remove(m_engine.m_log.m_strFile.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(StartSim(common));
    m_engine.m_nRouterPort = m_sim->Port();
    CExpect e;
    RunStart(e);
    FirmwareOk(e, m_packages);
    RunEnd(e, true);
    ASSERT_TRUE(RunUpgrade(2));

    CheckRows(e);
    EXPECT_TRUE(LinesMatch(LogMessages(ReadFile(m_engine.m_log.m_strFile)), e.log));
    EXPECT_EQ(m_engine.m_nResult, IDS_DOWNLOAD_SUCCESSFULLY);
    EXPECT_EQ(m_notifier.Codes(), (std::vector<uint32_t>{NOTIFY_UPGRADE_DONE, NOTIFY_UPGRADE_DONE}));
    EXPECT_TRUE(WaitConnectionsEnded());
    CheckReport(e, m_sim->Stop());
}

INSTANTIATE_TEST_SUITE_P(Runs, UpgradeRunSim, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace enginetest
