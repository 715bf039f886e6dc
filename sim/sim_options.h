#pragma once
// The simulator's command line: what the gateway reports, how it behaves, and
// which faults it shows.

#include "common/net_address.h"
#include "sim/fault_plan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct CRouterIdentity {
    CIpAddress m_ip;
    CMacAddress m_mac;
    std::string m_strVersion;
};

struct CSimOptions {
    // Network.
    std::string m_strBind = "0.0.0.0";
    uint16_t m_nPort = 1280;  // 0: an ephemeral port, the same number for UDP and TCP
    bool m_bNoTcp = false;
    bool m_bSharePort = false;
    std::string m_strPortFile;

    // The router. The default versions lie on the line of the program's demo
    // packages (90.90.x, "-demo"), so that a Check with them passes.
    CRouterIdentity m_router{{{192, 168, 1, 1}}, {{0x02, 0x4B, 0x59, 0x58, 0x00, 0x01}}, "90.90.1.16-demo"};
    bool m_bRouterIpGiven = false;
    bool m_bNullMacFirst = false;
    std::optional<CRouterIdentity> m_secondRouter;
    bool m_bSecondRouterFirst = false;
    // The version the router reports after a successful APP image: the APP
    // image is the router's running software, whose version the discovery
    // reply carries (a BOOT or customisation image leaves it). The default is
    // the demo APP package's version.
    std::string m_strRouterVersionAfter = "90.90.1.17-demo";
    int32_t m_nRouterResult = 4;
    bool m_bNoRouterResult = false;
    uint32_t m_nResultDelayMs = 2000;
    uint32_t m_nRawTimeoutMs = 30000;

    // The wireless module.
    std::string m_strFirmwareVersion = "90.90.3.6-demo";
    std::string m_strDashboardVersion = "90.90.5.1-demo";
    bool m_bNoDashboardVersion = false;
    // The versions the module reports after a download that it restarts from
    // into normal operation; the defaults are the demo packages' versions.
    // Write blocks at or above m_nDashboardAddress are the dashboard's (the
    // demo dashboard's first unit loads there), those below it the firmware's.
    std::string m_strFirmwareVersionAfter = "90.90.3.7-demo";
    std::string m_strDashboardVersionAfter = "90.90.5.2-demo";
    uint32_t m_nDashboardAddress = 0x00800000;
    // Report the versions of the start also after successful upgrades.
    bool m_bKeepVersions = false;
    std::optional<std::array<uint8_t, 8>> m_unlockCode;
    bool m_bStartInDownloader = false;
    bool m_bStartOffline = false;
    bool m_bStillInDownloader = false;
    uint32_t m_nRestartMs = 5000;
    uint32_t m_nNeverBackRestart = 0;  // 0: always comes back
    std::optional<std::array<uint8_t, 2>> m_restoreStatus;

    // Faults on the wire.
    CFaultPlan m_faults;
    uint32_t m_nReplyDelayMs = 0;
    bool m_bDamagedFrames = false;
    uint32_t m_nGarbageBytes = 0;
    bool m_bUdpDamaged = false;
    std::optional<uint64_t> m_dropAfterBytes;
    std::optional<uint32_t> m_dropConnection;  // the accepted connection to reset, from 1
    uint32_t m_nMaxConnections = 0;  // 0: no limit

    // The run.
    std::string m_strReport = "-";
    uint64_t m_nReportLimit = 100000;  // entries kept per list of the report
    uint32_t m_nDurationMs = 0;  // 0: until SIGTERM or SIGINT
    uint32_t m_nWaitDivisor = 1;
    int m_nVerbosity = 1;  // 0 errors, 1 info, 2 debug
};

enum class ParseOutcome { Run, Help, Error };

// Parses argv[1..]. On Error, `error` says which option and why.
ParseOutcome ParseSimOptions(int argc, const char* const* argv, CSimOptions* options, std::string* error);

// The --help text: every option with its argument and default, in groups.
std::string SimUsageText();

}  // namespace sim
