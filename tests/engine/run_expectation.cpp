#include "run_expectation.h"

#include "sim/sha256.h"

#include <algorithm>
#include <regex>

namespace enginetest {

namespace {

// The block sizes the expected percentages are computed with, as the
// protocol fixes them (not the engine's constants, so that a wrong constant
// fails a run): raw router image data goes in blocks of 7300 bytes, a
// wireless image in DIAG_Write blocks of 4096 data bytes.
constexpr uint64_t kRouterRawBlock = 7300;
constexpr size_t kDiagWriteBlock = 4096;

}  // namespace

std::string Sha(const Bytes& bytes) { return sim::Sha256Hex(bytes.data(), bytes.size()); }

void RunStart(CExpect& e) { e.LogText(kMacText); }

void RunEnd(CExpect& e, bool wirelessScheduled)
{
    e.Row(ENGINE_NO_ROW);
    if (wirelessScheduled) {
        e.LogText("Leave Forcing Download Mode ...");
        e.Cmd("leave-force-load");
    }
    e.LogText(std::string(50, '+'));
}

// The download packet and the raw data; percentages up to the first one of
// at least stopAtPercent, then open (the transfer is cut off there).
void RouterTransfer(CExpect& e, int row, const Bytes& data, int32_t stopAtPercent)
{
    e.Row(row);
    e.Percent(0);
    e.LogText("Sending RUT Begin Pkt");
    e.Cmd("rut-begin");
    e.Step(IDS_TRANSMITTING_ROUTER);
    uint64_t sent = 0;
    while (sent < data.size()) {
        sent += std::min<uint64_t>(kRouterRawBlock, data.size() - sent);
        const auto percent = static_cast<int32_t>(sent * 100 / data.size());
        e.Percent(percent);
        if (percent >= stopAtPercent) {
            e.OpenPercents();
            return;
        }
    }
}

void RouterResultWait(CExpect& e)
{
    e.Step(IDS_WAITING_ROUTER_UPGRADE);
    e.Percent(0);
}

void RouterRowOk(CExpect& e, int row, const Packages& p)
{
    const Bytes& data = p.routerData[static_cast<size_t>(row)];
    RouterTransfer(e, row, data);
    RouterResultWait(e);
    e.Log("TCP_GetRouterResult's ElapsedTime = \\d+ ms");
    e.Percent(100);
    e.Result(IDS_DOWNLOAD_SUCCESSFULLY);
    e.routerImages.push_back({Sha(data), data.size(), true, 4});
}

void RouterRowsOk(CExpect& e, const Packages& p)
{
    for (int row = IMAGE_BOOT; row <= IMAGE_CUSTOMIZATION; ++row)
        RouterRowOk(e, row, p);
}

void EraseNvram(CExpect& e)
{
    e.Row(ENGINE_NO_ROW);
    e.Step(IDS_ERASING_NVRAM);
    e.Cmd("erase-nvram");
}

void HandShake(CExpect& e, const char* flags)
{
    e.Cmd("handshake");
    e.LogText(std::string("DIAG_HandShake: ") + flags);
}

// The row's start and its first handshake, with the module answering.
void WirelessStart(CExpect& e, int row)
{
    e.Row(row);
    if (row == IMAGE_FIRMWARE)
        e.Percent(0);
    e.Cmd("check");
}

void WaitForRestart(CExpect& e, const char* flags)
{
    e.Step(IDS_PREPARING_WIRELESS);
    e.Percent(0);
    e.Cmd("check");
    e.Percent(30);
    e.Percent(50);
    e.Percent(70);
    HandShake(e, flags);
    e.Percent(100);
}

// Offline mode, the Begin packet, the switch and the wait for the downloader.
void EnterDownloader(CExpect& e)
{
    e.Step(IDS_ACCESSING_OFFLINE);
    e.Cmd("change-mode");
    e.LogText("Sending FWT Begin Pkt");
    e.Cmd("fwt-begin");
    e.Step(IDS_SWITCHING_DOWNLOADING);
    e.Cmd("switch-downloader");
    WaitForRestart(e, "(1,1)");
}

void Unlock(CExpect& e)
{
    e.Step(IDS_UNLOCKING_WIRELESS);
    e.Cmd("handshake-sync");
    e.Cmd("unlock");
}

// The blocks of every unit, up to and including block `stopAfter` (counted
// over the whole package from 1; 0: all of them). The simulator puts the
// blocks it accepted back together per load address.
void Blocks(CExpect& e, const WirelessPackage& package, uint32_t stopAfter)
{
    e.Step(e.CurrentRow() == IMAGE_FIRMWARE ? IDS_DOWNLOADING_FIRMWARE : IDS_DOWNLOADING_DASHBOARD);
    uint64_t total = 0;
    for (const UnitSpec& unit : package.units)
        total += unit.data.size();
    uint64_t done = 0;
    uint32_t block = 0;
    std::map<uint64_t, std::string> images;
    for (const UnitSpec& unit : package.units) {
        size_t written = 0;
        for (size_t at = 0; at < unit.data.size() && (stopAfter == 0 || block < stopAfter); at += kDiagWriteBlock) {
            ++block;
            e.Cmd("write");
            written = std::min<size_t>(at + kDiagWriteBlock, unit.data.size());
            done += written - at;
            e.Percent(static_cast<int32_t>(done * 100 / total));
        }
        if (written != 0)
            images[unit.dwLoadAddress] = Sha(Bytes(unit.data.begin(), unit.data.begin() + static_cast<ptrdiff_t>(written)));
    }
    e.downloads.push_back(images);
}

void Restart(CExpect& e)
{
    e.Step(IDS_RESTARTING_WIRELESS);
    e.Cmd("reset");
}

void NvRestoreCheck(CExpect& e, const char* outcome)
{
    e.Step(IDS_CHECK_NV_RESTORE);
    e.LogText("  Try1: Reading restored status ...");
    e.Cmd("nv-restore-status");
    e.LogText(std::string("DIAG_NV_QueryRestoreStatus: ") + outcome);
}

void BoardVersion(CExpect& e)
{
    e.Cmd("board-version");
    e.LogText(std::string("Firmware Version: ") + kFirmwareVersion);
}

void IsoVersion(CExpect& e)
{
    e.Cmd("iso-version");
    e.LogText(std::string("Dashboard Version: ") + kDashboardVersion);
}

// The firmware row up to its download, with the module online and in normal
// operation at the start.
void FirmwareUntilUnlock(CExpect& e)
{
    WirelessStart(e, IMAGE_FIRMWARE);
    HandShake(e, "(0,0)");
    e.Step(IDS_BACKING_UP_NV);
    e.Cmd("nv-backup");
    EnterDownloader(e);
    Unlock(e);
}

void FirmwareOk(CExpect& e, const Packages& p)
{
    FirmwareUntilUnlock(e);
    Blocks(e, p.firmware);
    Restart(e);
    WaitForRestart(e, "(0,0)");
    NvRestoreCheck(e, "Restore Success");
    BoardVersion(e);
    e.Result(IDS_DOWNLOAD_SUCCESSFULLY);
}

void DashboardUntilUnlock(CExpect& e)
{
    WirelessStart(e, IMAGE_DASHBOARD);
    HandShake(e, "(0,0)");
    EnterDownloader(e);
    Unlock(e);
}

// forceLoadSet: the forcing download mode was entered earlier in the run, so
// the router is told to leave it after the download.
void DashboardOk(CExpect& e, const Packages& p, bool forceLoadSet)
{
    DashboardUntilUnlock(e);
    Blocks(e, p.dashboard);
    if (forceLoadSet) {
        e.LogText("Leave Forcing Download Mode ...");
        e.Cmd("leave-force-load");
    }
    Restart(e);
    WaitForRestart(e, "(0,0)");
    IsoVersion(e);
    e.Result(IDS_DOWNLOAD_SUCCESSFULLY);
}

// Five failed tries of a diagnostic command, logged with `line` (try number
// in place of %d), then the operation's own failure line.
void FailedTries(CExpect& e, const char* command, const std::string& line, const std::string& operation)
{
    for (int n = 1; n <= 5; ++n) {
        e.Cmd(command);
        e.Log(std::regex_replace(line, std::regex("%d"), std::to_string(n)));
    }
    e.LogText(operation + ": Write or Read Fail");
}

// "check" is repeated while the module restarts, as often as time allows:
// a run of them counts as one.
std::vector<std::string> CollapseChecks(const std::vector<std::string>& commands)
{
    std::vector<std::string> out;
    for (const std::string& c : commands)
        if (c != "check" || out.empty() || out.back() != "check")
            out.push_back(c);
    return out;
}

}  // namespace enginetest
