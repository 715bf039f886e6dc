#pragma once
// What an upgrade run against gateway-sim is expected to do, built step by
// step as the run goes: what each row shows (texts, colours, percentages),
// the log's lines in order, the commands the simulator receives and what its
// report holds. The steps follow the engine's order of work for each row.

#include "engine_test_support.h"

#include "engine/upgrade_engine.h"
#include "packages/image_type.h"
#include "resources/string_table.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace enginetest {

inline constexpr COLORREF kBlack = RGB(0, 0, 0);
inline constexpr COLORREF kBlue = RGB(0, 0, 255);
inline constexpr COLORREF kRed = RGB(255, 0, 0);
// The simulator's MAC, which the run logs first.
inline constexpr const char* kMacText = "02-4B-59-58-00-01";
// The versions the simulated module is told to report.
inline constexpr const char* kFirmwareVersion = "1.2.0.7";
inline constexpr const char* kDashboardVersion = "3.0.1.2";

std::string Sha(const Bytes& bytes);

struct RouterImageExpect {
    std::string sha256;  // empty: not checked
    uint64_t length = 0;
    bool complete = true;
    std::optional<int32_t> result = 4;
};

// Built step by step, as the run goes: each step adds what it shows in its
// row, writes into the log and sends to the simulator.
class CExpect {
public:
    void Row(int row) { m_nRow = row; }
    void Log(const std::string& pattern) { log.push_back(pattern); }
    void LogText(const std::string& text) { log.push_back(Literal(text)); }
    void Status(const std::string& text, COLORREF color = kBlack) { StatusPattern(Literal(text), color); }
    void Step(uint32_t id) { Status(LoadString(id)); }
    void Result(uint32_t id)
    {
        StatusPattern(Literal(LoadString(id)) + " \\(\\d\\d:\\d\\d\\)", id == 103 ? kBlue : kRed);
    }
    // A percentage is shown only when it differs from the last one shown.
    void Percent(int32_t percent)
    {
        if (percent == m_nLastPercent)
            return;
        m_nLastPercent = percent;
        if (m_nRow < kRows)
            percents[static_cast<size_t>(m_nRow)].push_back(std::to_string(percent) + "%");
    }
    // After the percentages so far, the row may show further ones, each
    // higher than the one before and below 100 (a transfer cut off, a wait).
    void OpenPercents() { percentsOpen[static_cast<size_t>(m_nRow)] = true; }
    void Cmd(const std::string& command) { commands.push_back(command); }
    int CurrentRow() const { return m_nRow; }

    std::array<std::vector<std::string>, kRows> statusTexts;
    std::array<std::vector<COLORREF>, kRows> statusColors;
    std::array<std::vector<std::string>, kRows> percents;
    std::array<bool, kRows> percentsOpen{};
    std::vector<std::string> log;
    std::vector<std::string> commands;
    std::vector<RouterImageExpect> routerImages;
    // Per wireless download: load address -> SHA-256 of the bytes written there.
    std::vector<std::map<uint64_t, std::string>> downloads;
    std::vector<std::string> violations;  // kinds, in order
    bool report = true;  // false when the simulator does not live to write one

private:
    void StatusPattern(const std::string& pattern, COLORREF color)
    {
        if (m_nRow < kRows) {
            statusTexts[static_cast<size_t>(m_nRow)].push_back(pattern);
            statusColors[static_cast<size_t>(m_nRow)].push_back(color);
        }
        log.push_back(pattern);
    }

    int m_nRow = ENGINE_NO_ROW;
    int32_t m_nLastPercent = -1;
};

// The packages of a run, as loaded into the slots.
struct Packages {
    std::array<Bytes, 3> routerData;  // unit 0's data of rows 0-2
    WirelessPackage firmware = MakeFirmwarePackage();
    WirelessPackage dashboard = MakeDashboardPackage();
    const WirelessPackage& Wireless(int row) const { return row == IMAGE_FIRMWARE ? firmware : dashboard; }
};

void RunStart(CExpect& e);
// The end steps: the router leaves its forcing download mode when a wireless
// row was scheduled; the closing line of the run.
void RunEnd(CExpect& e, bool wirelessScheduled);

// Router rows.
// The download packet and the raw data; percentages up to the first one of
// at least stopAtPercent, then open (the transfer is cut off there).
void RouterTransfer(CExpect& e, int row, const Bytes& data, int32_t stopAtPercent = 101);
void RouterResultWait(CExpect& e);
void RouterRowOk(CExpect& e, int row, const Packages& p);
void RouterRowsOk(CExpect& e, const Packages& p);
void EraseNvram(CExpect& e);

// Wireless rows.
void HandShake(CExpect& e, const char* flags);
// The row's start and its first module check, with the module answering.
void WirelessStart(CExpect& e, int row);
void WaitForRestart(CExpect& e, const char* flags);
// Offline mode, the Begin packet, the switch and the wait for the downloader.
void EnterDownloader(CExpect& e);
void Unlock(CExpect& e);
// The blocks of every unit, up to and including block `stopAfter` (counted
// over the whole package from 1; 0: all of them). The simulator puts the
// blocks it accepted back together per load address.
void Blocks(CExpect& e, const WirelessPackage& package, uint32_t stopAfter = 0);
void Restart(CExpect& e);
void NvRestoreCheck(CExpect& e, const char* outcome);
void BoardVersion(CExpect& e);
void IsoVersion(CExpect& e);
// The firmware row up to its download, with the module online and in normal
// operation at the start.
void FirmwareUntilUnlock(CExpect& e);
void FirmwareOk(CExpect& e, const Packages& p);
void DashboardUntilUnlock(CExpect& e);
// forceLoadSet: the forcing download mode was entered earlier in the run, so
// the router is told to leave it after the download.
void DashboardOk(CExpect& e, const Packages& p, bool forceLoadSet = false);
// Five failed tries of a diagnostic command, logged with `line` (try number
// in place of %d), then the operation's own failure line.
void FailedTries(CExpect& e, const char* command, const std::string& line, const std::string& operation);

// "check" is repeated while the module restarts, as often as time allows:
// a run of them counts as one.
std::vector<std::string> CollapseChecks(const std::vector<std::string>& commands);

}  // namespace enginetest
