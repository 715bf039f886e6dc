#pragma once
// The simulated wireless module: answers the diagnostic commands and write
// blocks that the router relays, and keeps the module's mode. After a switch
// to its downloader, a reset or the router's forcing command it restarts: it
// answers nothing until the restart time has passed, then comes back in the
// new mode. No I/O here: requests in, replies out, times given by the caller.

#include "sim/fault_plan.h"
#include "sim/sim_command.h"
#include "sim/sim_options.h"
#include "sim/sim_report.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class CWirelessModule {
public:
    enum class Mode : uint8_t { Normal, Downloader };

    CWirelessModule(const CSimOptions& options, CFaultPlan& faults, CSimReport& report);

    // One relayed frame payload. Returns the reply payload, or nothing when
    // the module does not answer (restarting, a fault, or a command that has
    // no reply).
    std::optional<Bytes> Handle(const uint8_t* request, size_t length, uint64_t nowMs);

    // Whether the module answers now (not in the middle of a restart).
    bool IsAnswering(uint64_t nowMs);

    // The router's forcing download mode: the module restarts into its downloader.
    void ForceIntoDownloader(uint64_t nowMs);

    Mode GetMode() const { return m_mode; }
    bool IsOffline() const { return m_bOffline; }
    bool IsUnlocked() const { return m_bUnlocked; }
    uint32_t RestartCount() const { return m_nRestarts; }
    const std::string& FirmwareVersion() const { return m_strFirmwareVersion; }
    const std::string& DashboardVersion() const { return m_strDashboardVersion; }

private:
    std::optional<Bytes> Execute(SimCommand command, const uint8_t* request, size_t length, uint64_t nowMs);
    std::optional<Bytes> Write(const uint8_t* request, size_t length, uint64_t nowMs);
    void Restart(Mode next, uint64_t nowMs, const char* why);
    void FinishRestartIfDue(uint64_t nowMs);
    void State(uint64_t nowMs, const std::string& text);

    const CSimOptions& m_options;
    CFaultPlan& m_faults;
    CSimReport& m_report;

    Mode m_mode;
    bool m_bOffline;
    bool m_bUnlocked = false;
    bool m_bRestarting = false;
    bool m_bNeverBack = false;
    Mode m_nextMode = Mode::Normal;
    uint64_t m_nBackAtMs = 0;
    uint32_t m_nRestarts = 0;
    bool m_bNvBackup = false;
    bool m_bNvRestored = false;
    // Write blocks since the last unlock: a new address is a new block, the
    // same address again a retry of the same block.
    uint32_t m_nBlockNumber = 0;
    std::optional<uint32_t> m_lastWriteAddress;
    // The versions reported now, and which parts of the flash blocks were
    // written to since the last unlock.
    std::string m_strFirmwareVersion;
    std::string m_strDashboardVersion;
    bool m_bFirmwareWritten = false;
    bool m_bDashboardWritten = false;
};

const char* ModeName(CWirelessModule::Mode mode);

}  // namespace sim
