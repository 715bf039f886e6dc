/*
 * Maps each SimCommand to its option and report name and, for the five UDP commands, to its router
 * code. kNames is looked up by enum value going one way, and searched linearly going the other
 * way. kRouterCodes is searched linearly both ways.
 */
#include "sim/sim_command.h"

#include <array>
#include <utility>

namespace sim {

namespace {

struct Entry {
    SimCommand command;
    const char* name;
};

// Must list the commands in enum order, since SimCommandName indexes it by the enum's value; the
// static_assert below checks only the count.
constexpr std::array kNames = {
    Entry{SimCommand::Discover, "discover"},
    Entry{SimCommand::EraseNvram, "erase-nvram"},
    Entry{SimCommand::EnterForceLoad, "enter-force-load"},
    Entry{SimCommand::LeaveForceLoad, "leave-force-load"},
    Entry{SimCommand::Check, "check"},
    Entry{SimCommand::RutBegin, "rut-begin"},
    Entry{SimCommand::FwtBegin, "fwt-begin"},
    Entry{SimCommand::FwtForce, "fwt-force"},
    Entry{SimCommand::HandShake, "handshake"},
    Entry{SimCommand::HandShakeSync, "handshake-sync"},
    Entry{SimCommand::BoardVersion, "board-version"},
    Entry{SimCommand::IsoVersion, "iso-version"},
    Entry{SimCommand::SwitchToDownloader, "switch-downloader"},
    Entry{SimCommand::ChangeMode, "change-mode"},
    Entry{SimCommand::Reset, "reset"},
    Entry{SimCommand::Unlock, "unlock"},
    Entry{SimCommand::NvBackup, "nv-backup"},
    Entry{SimCommand::NvRestore, "nv-restore"},
    Entry{SimCommand::NvRestoreStatus, "nv-restore-status"},
    Entry{SimCommand::Write, "write"},
    Entry{SimCommand::Unknown, "unknown"},
};
static_assert(kNames.size() == static_cast<size_t>(SimCommand::Unknown) + 1);

constexpr std::array<std::pair<SimCommand, uint8_t>, 5> kRouterCodes = {{
    {SimCommand::Discover, 1},
    {SimCommand::EraseNvram, 6},
    {SimCommand::EnterForceLoad, 7},
    {SimCommand::LeaveForceLoad, 8},
    {SimCommand::Check, 10},
}};

}  // namespace

const char* SimCommandName(SimCommand command)
{
    const auto index = static_cast<size_t>(command);
    // A value past the table's end still gets a name, "unknown", rather than an out-of-range read.
    return index < kNames.size() ? kNames[index].name : "unknown";
}

std::optional<SimCommand> SimCommandFromName(std::string_view name)
{
    for (const Entry& e : kNames)
        if (name == e.name && e.command != SimCommand::Unknown)
            return e.command;
    return std::nullopt;
}

std::optional<uint8_t> RouterCodeOf(SimCommand command)
{
    // For example, Check gives 10, and HandShake gives nothing.
    for (const auto& [c, code] : kRouterCodes)
        if (c == command)
            return code;
    return std::nullopt;
}

std::optional<SimCommand> SimCommandFromRouterCode(uint8_t code)
{
    // For example, code 7 gives EnterForceLoad, and code 2 gives nothing.
    for (const auto& [c, value] : kRouterCodes)
        if (value == code)
            return c;
    return std::nullopt;
}

bool IsDiagCommand(SimCommand command)
{
    // Depends on HandShake through Write being consecutive in the enum, so HandShakeSync counts as
    // a diagnostic command too.
    return command >= SimCommand::HandShake && command <= SimCommand::Write;
}

std::vector<std::string_view> SimCommandNames()
{
    std::vector<std::string_view> names;
    // The help list leaves out "unknown", in step with SimCommandFromName.
    for (const Entry& e : kNames)
        if (e.command != SimCommand::Unknown)
            names.emplace_back(e.name);
    return names;
}

}  // namespace sim
