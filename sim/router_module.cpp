/*
 * Keeps the router's own state (force-load mode, the version text, whether the one connection drop
 * has happened) and a fault plan that is used up as commands arrive. UDP datagrams are decoded,
 * checked, recorded and echoed, or answered with discovery replies, through the encoder. The
 * server's TCP side hands in download packets, image results and frames to relay to the wireless
 * module. Every command, violation and state change goes to the shared report, stamped with the
 * time the caller gives.
 */
#include "sim/router_module.h"

#include "common/byte_order.h"
#include "common/hdlc.h"
#include "packages/package_layout.h"
#include "sim/router_packet.h"

#include <cstdio>

namespace sim {

// m_faults is declared before m_module and so is built before it, which matters because the
// wireless module is handed a reference to it. It is a plan of its own, made from the options'
// plan.
CRouterModule::CRouterModule(const CSimOptions& options, CSimReport& report)
    : m_options(options),
      m_report(report),
      m_faults(options.m_faults),
      m_encoder(options),
      m_module(options, m_faults, report),
      m_strVersion(options.m_router.m_strVersion)
{
}

bool CRouterModule::AddressedToUs(const CRouterCommand& request) const
{
    if (request.m_ip == m_options.m_router.m_ip && request.m_mac == m_options.m_router.m_mac)
        return true;
    return m_options.m_secondRouter && request.m_ip == m_options.m_secondRouter->m_ip &&
           request.m_mac == m_options.m_secondRouter->m_mac;
}

void CRouterModule::OnDatagram(const uint8_t* datagram, size_t length, uint64_t nowMs, std::vector<COutgoing>& out)
{
    Bytes payload(datagram, datagram + length);
    // The datagram is decoded in place; a return of 0 means it is no valid frame, and otherwise n
    // is the decoded payload length.
    const uint32_t n = HdlcDecode(payload.data(), static_cast<uint32_t>(payload.size()), payload.data());
    if (n == 0) {
        m_report.AddViolation(nowMs, "bad frame", "UDP datagram of " + std::to_string(length) +
                                                      " bytes is no valid frame (check sequence or length)");
        return;
    }
    CRouterCommand request;
    if (!ParseRouterCommand(payload.data(), n, &request)) {
        m_report.AddViolation(nowMs, "wrong request length",
                              "UDP router command of " + std::to_string(n) + " bytes, expected 32");
        return;
    }
    const std::optional<SimCommand> command = SimCommandFromRouterCode(request.m_nCode);
    if (!command) {
        m_report.AddViolation(nowMs, "unknown router command", "code " + std::to_string(request.m_nCode));
        m_report.AddCommand(nowMs, "udp", SimCommand::Unknown, n, "none");
        return;
    }
    if (!request.TailIsZero())
        m_report.AddViolation(nowMs, "router command", std::string(SimCommandName(*command)) +
                                                           ": bytes 11-31 are not zero");
    // Discovery is answered whatever address the request names; every other command must name this
    // router or the second one.
    if (*command == SimCommand::Discover) {
        Discovery(nowMs, out);
        return;
    }
    if (!AddressedToUs(request)) {
        m_report.AddViolation(nowMs, "command for another router",
                              std::string(SimCommandName(*command)) + " names " + request.m_ip.Format() + " " +
                                  request.m_mac.Format());
        m_report.AddCommand(nowMs, "udp", *command, n, "none (not this router)");
        return;
    }
    // A NoAnswer fault is used up here even for a Check that a restarting module would have left
    // unanswered anyway.
    if (m_faults.Take(*command, FaultKind::NoAnswer)) {
        m_report.AddCommand(nowMs, "udp", *command, n, "none");
        return;
    }
    // While the wireless module is restarting, only Check goes unanswered; the other commands are
    // still echoed.
    if (*command == SimCommand::Check && !m_module.IsAnswering(nowMs)) {
        m_report.AddCommand(nowMs, "udp", *command, n, "none (module restarting)");
        return;
    }
    switch (*command) {
    case SimCommand::EraseNvram:
        m_report.AddStateChange(nowMs, "router NVRAM erased");
        break;
    case SimCommand::EnterForceLoad:
        m_bForceLoad = true;
        m_report.AddStateChange(nowMs, "router in forcing download mode");
        m_module.ForceIntoDownloader(nowMs);
        break;
    case SimCommand::LeaveForceLoad:
        if (m_bForceLoad)
            m_report.AddStateChange(nowMs, "router left forcing download mode");
        m_bForceLoad = false;
        break;
    default:
        break;
    }
    Bytes echo(payload.begin(), payload.begin() + n);
    // A ReplyLength fault cuts the echo to the rule's value or pads it with zeros up to it. For
    // example, a 32-byte command with value 20 is echoed as 20 bytes and reported as "echo of 20
    // bytes".
    if (auto rule = m_faults.Take(*command, FaultKind::ReplyLength))
        echo.resize(rule->m_nValue, 0);
    m_report.AddCommand(nowMs, "udp", *command, n, echo.size() == n ? "echo" : "echo of " + std::to_string(echo.size()) + " bytes");
    m_encoder.AppendUdpReply(echo, nowMs, out);
}

void CRouterModule::Discovery(uint64_t nowMs, std::vector<COutgoing>& out)
{
    if (m_faults.Take(SimCommand::Discover, FaultKind::NoAnswer)) {
        m_report.AddCommand(nowMs, "udp", SimCommand::Discover, ROUTER_PACKET_SIZE, "none");
        return;
    }
    // Only the reply for this router can take the ReplyLength fault; the extra replies stay whole.
    auto add = [&](const CRouterIdentity& id, bool mainReply) {
        const RouterPacket packet = BuildDiscoveryReply(id.m_ip, id.m_mac, id.m_strVersion);
        Bytes reply(packet.begin(), packet.end());
        if (mainReply)
            if (auto rule = m_faults.Take(SimCommand::Discover, FaultKind::ReplyLength))
                reply.resize(rule->m_nValue, 0);
        m_encoder.AppendUdpReply(reply, nowMs, out);
    };
    // Replies go out in this order: the null-MAC reply, the second router if it is to come first,
    // this router (with m_strVersion, which OnImageEnd may change), then the second router
    // otherwise. `replies` names them in the same order.
    std::string replies;
    if (m_options.m_bNullMacFirst) {
        add({m_options.m_router.m_ip, g_macNull, m_strVersion}, false);
        replies += "null MAC, ";
    }
    if (m_options.m_secondRouter && m_options.m_bSecondRouterFirst) {
        add(*m_options.m_secondRouter, false);
        replies += "second router, ";
    }
    add({m_options.m_router.m_ip, m_options.m_router.m_mac, m_strVersion}, true);
    replies += "this router";
    if (m_options.m_secondRouter && !m_options.m_bSecondRouterFirst) {
        add(*m_options.m_secondRouter, false);
        replies += ", second router";
    }
    m_report.AddCommand(nowMs, "udp", SimCommand::Discover, ROUTER_PACKET_SIZE, replies);
}

void CRouterModule::OnDownloadPacket(const CDownloadPacket& packet, uint64_t nowMs)
{
    if (!packet.m_bTailZero)
        m_report.AddViolation(nowMs, "download packet", "bytes 34-39 are not zero");
    // RutBegin's value is the expected raw image length, and the wireless download packets must
    // carry 0. Other commands only get the tail check above.
    switch (packet.m_command) {
    case SimCommand::RutBegin:
        m_report.AddCommand(nowMs, "tcp", packet.m_command, DOWNLOAD_PACKET_SIZE,
                            "raw image of " + std::to_string(packet.m_nValue) + " bytes expected");
        break;
    case SimCommand::FwtBegin:
    case SimCommand::FwtForce:
        if (packet.m_nValue != 0)
            m_report.AddViolation(nowMs, "download packet", std::string(SimCommandName(packet.m_command)) +
                                                               " value " + std::to_string(packet.m_nValue) +
                                                               ", expected 0");
        m_report.AddCommand(nowMs, "tcp", packet.m_command, DOWNLOAD_PACKET_SIZE, "none");
        m_report.AddStateChange(nowMs, packet.m_command == SimCommand::FwtForce
                                           ? "router told of a forced wireless download"
                                           : "router told of a wireless download");
        break;
    default:
        break;
    }
}

void CRouterModule::OnImageEnd(const uint8_t* head, size_t headLength, int32_t result, uint64_t nowMs)
{
    // The version changes only for a successful result, a head long enough to hold the kind word,
    // versions not kept, and an APP image.
    if (result != ROUTER_RESULT_SUCCESS || headLength < ROUTER_KIND_MIN_DATA || m_options.m_bKeepVersions)
        return;
    if (RouterTypeFromKindWord(ReadLe32(head + ROUTER_KIND_WORD_OFFSET)) != IMAGE_APP)
        return;
    m_strVersion = m_options.m_strRouterVersionAfter;
    m_report.AddStateChange(nowMs, "router runs the new APP image: version \"" + m_strVersion + "\"");
}

std::optional<int32_t> CRouterModule::TakeImageResult()
{
    // With m_bNoRouterResult set, the RutBegin NoAnswer fault is left unconsumed, since || stops
    // first.
    if (m_options.m_bNoRouterResult || m_faults.Take(SimCommand::RutBegin, FaultKind::NoAnswer))
        return std::nullopt;
    return m_options.m_nRouterResult;
}

std::optional<Bytes> CRouterModule::Relay(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    return m_module.Handle(payload, length, nowMs);
}

size_t CRouterModule::AllowedBeforeDrop(uint32_t connection, uint64_t receivedSoFar, size_t length, bool* drop)
{
    *drop = false;
    // Once one connection has been dropped, no other is. With --drop-connection set, only that
    // connection counts.
    if (!m_options.m_dropAfterBytes || m_bDropDone)
        return length;
    if (m_options.m_dropConnection && connection != *m_options.m_dropConnection)
        return length;
    const uint64_t limit = *m_options.m_dropAfterBytes;
    // For example, with a limit of 1000 and 900 bytes received, 200 new bytes give 100 allowed and
    // a drop, while 50 give all 50 and no drop. A batch that ends exactly on the limit also drops.
    const uint64_t remaining = receivedSoFar >= limit ? 0 : limit - receivedSoFar;
    if (length < remaining)
        return length;
    *drop = true;
    m_bDropDone = true;
    return static_cast<size_t>(remaining);
}

}  // namespace sim
