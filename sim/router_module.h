#pragma once
// The simulated router module: answers the UDP commands (discovery and the
// echoed commands), takes the download packets, and relays every other TCP
// frame to the wireless module. It owns the wireless module, and holds what
// all TCP connections share (the drop budget). No I/O here.

#include "sim/download_packet.h"
#include "sim/fault_plan.h"
#include "sim/router_packet.h"
#include "sim/reply_encoder.h"
#include "sim/sim_options.h"
#include "sim/sim_report.h"
#include "sim/wireless_module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class CRouterModule {
public:
    CRouterModule(const CSimOptions& options, CSimReport& report);

    // One datagram from a client, flags included. Appends the datagrams to
    // send back to that client.
    void OnDatagram(const uint8_t* datagram, size_t length, uint64_t nowMs, std::vector<COutgoing>& out);

    // A download packet that arrived on TCP (already parsed).
    void OnDownloadPacket(const CDownloadPacket& packet, uint64_t nowMs);

    // A frame for the wireless module; its reply payload, if any.
    std::optional<Bytes> Relay(const uint8_t* payload, size_t length, uint64_t nowMs);

    // The result packet's value for a router image, or nothing when no result
    // is to be sent.
    std::optional<int32_t> TakeImageResult();

    // How many of `length` newly received bytes connection `connection` (the
    // accepted connections counted from 1) that has already received
    // `receivedSoFar` may take; sets *drop when it is to be reset after them.
    // Only one connection is: the one --drop-connection names, or else the
    // first to reach the limit.
    size_t AllowedBeforeDrop(uint32_t connection, uint64_t receivedSoFar, size_t length, bool* drop);

    std::optional<CFaultRule> TakeFault(SimCommand command, FaultKind kind) { return m_faults.Take(command, kind); }

    CWirelessModule& Module() { return m_module; }
    CSimReport& Report() { return m_report; }
    CReplyEncoder& Encoder() { return m_encoder; }
    const CSimOptions& Options() const { return m_options; }
    bool InForceLoad() const { return m_bForceLoad; }

    // A complete router image whose result is `result`; `head` holds its
    // first bytes (the kind word among them), fewer for a short image. After
    // a successful APP image the router reports its new version.
    void OnImageEnd(const uint8_t* head, size_t headLength, int32_t result, uint64_t nowMs);
    // The version text the discovery reply carries now.
    const std::string& Version() const { return m_strVersion; }

private:
    void Discovery(uint64_t nowMs, std::vector<COutgoing>& out);
    bool AddressedToUs(const CRouterCommand& request) const;

    const CSimOptions& m_options;
    CSimReport& m_report;
    CFaultPlan m_faults;
    CReplyEncoder m_encoder;
    CWirelessModule m_module;
    bool m_bForceLoad = false;
    bool m_bDropDone = false;
    std::string m_strVersion;
};

}  // namespace sim
