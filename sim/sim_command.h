#pragma once
// Every command the simulated gateway recognises, on either port, with the
// names that the command-line options and the report use for them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

enum class SimCommand : uint8_t {
    // Router commands on UDP.
    Discover,
    EraseNvram,
    EnterForceLoad,
    LeaveForceLoad,
    Check,
    // Download packets on TCP (the begin packet's answer is the result packet).
    RutBegin,
    FwtBegin,
    FwtForce,
    // Diagnostic commands relayed to the wireless module.
    HandShake,
    HandShakeSync,  // the lone 0x26 byte sent before an unlock; never answered
    BoardVersion,
    IsoVersion,
    SwitchToDownloader,
    ChangeMode,
    Reset,
    Unlock,
    NvBackup,
    NvRestore,
    NvRestoreStatus,
    Write,
    Unknown,
};

// "discover", "handshake", "nv-restore-status", ...
const char* SimCommandName(SimCommand command);
std::optional<SimCommand> SimCommandFromName(std::string_view name);

// The router command code of a UDP command (1, 6, 7, 8, 10), or nothing.
std::optional<uint8_t> RouterCodeOf(SimCommand command);
std::optional<SimCommand> SimCommandFromRouterCode(uint8_t code);

bool IsDiagCommand(SimCommand command);

// All names, for the help text.
std::vector<std::string_view> SimCommandNames();

}  // namespace sim
