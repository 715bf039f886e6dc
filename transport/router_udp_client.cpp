#include "transport/router_udp_client.h"

#include "common/hdlc.h"
#include "common/text_codec.h"
#include "transport/message_box.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t ROUTER_SEND_TIMEOUT_MS = 2000;
constexpr uint32_t DISCOVERY_REPLY_TIMEOUT_MS = 3000;
// Largest packet SendPacket frames: its frame (2n + 6) fits one datagram.
constexpr uint32_t ROUTER_SEND_PACKET_MAX = (ROUTER_DATAGRAM_MAX - 6) / 2;
static_assert(HdlcMaxFrameSize(ROUTER_SEND_PACKET_MAX) <= ROUTER_DATAGRAM_MAX);

}  // namespace

CRouterUdpClient::CRouterUdpClient(const CIpAddress& ip, uint32_t port)
{
    if (!m_UdpPort.SetConfig(ip.Format(), port)) {
        ShowMessageBox("m_UdpPort.SetConfig() failed");
        return;
    }
    m_bOpened = m_UdpPort.Open() == 1 ? 1 : 0;
    if (!m_bOpened)
        ShowMessageBox("m_UdpPort.Open() failed");
}

CRouterUdpClient::~CRouterUdpClient() { m_UdpPort.Close(); }

int CRouterUdpClient::SendPacket(const uint8_t* packet, uint32_t length, uint32_t timeoutMs)
{
    if (length > ROUTER_SEND_PACKET_MAX)
        return 0;
    uint8_t frame[ROUTER_DATAGRAM_MAX];
    const int32_t frameLength = HdlcEncode(packet, length, frame, 1);
    return m_UdpPort.Send(frame, static_cast<uint32_t>(frameLength), timeoutMs);
}

int CRouterUdpClient::ReceivePacket(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs)
{
    uint8_t datagram[ROUTER_DATAGRAM_MAX];
    uint32_t received = 0;
    *length = 0;
    if (!m_UdpPort.Receive(datagram, sizeof datagram, &received, timeoutMs) || received == 0)
        return 0;
    // Decoded in place, then only the packet is copied out: the decoder also
    // writes the two check bytes, which the caller's buffer need not hold.
    const uint32_t packetLength = HdlcDecode(datagram, received, datagram);
    if (packetLength == 0)
        return 0;
    std::memcpy(buffer, datagram, packetLength);
    *length = packetLength;
    return 1;
}

int CRouterUdpClient::Transact(uint32_t replyTimeoutMs)
{
    if (!SendPacket(m_request.data(), ROUTER_PACKET_SIZE, ROUTER_SEND_TIMEOUT_MS))
        return 0;
    uint8_t reply[ROUTER_DATAGRAM_MAX];
    uint32_t length = 0;
    if (!ReceivePacket(reply, &length, replyTimeoutMs))
        return 0;
    if (length != ROUTER_PACKET_SIZE)
        return 0;
    std::copy(reply, reply + ROUTER_PACKET_SIZE, m_response.begin());
    return m_response == m_request ? 1 : 0;
}

int CRouterUdpClient::Discover(CMacAddress* mac, CIpAddress* ip, std::string* version)
{
    m_request = BuildDiscoveryRequest();
    if (!SendPacket(m_request.data(), ROUTER_PACKET_SIZE, ROUTER_SEND_TIMEOUT_MS))
        return 0;
    // Each skipped reply starts a new wait; the first receive that fails, or a
    // datagram that is no valid frame, ends the discovery.
    for (;;) {
        uint8_t reply[1024];
        uint32_t length = 0;
        if (!ReceivePacket(reply, &length, DISCOVERY_REPLY_TIMEOUT_MS))
            return 0;
        RouterDiscoveryReply parsed;
        if (!ParseDiscoveryReply(reply, length, &parsed))
            continue;
        *mac = parsed.mac;
        *ip = parsed.ip;
        if (version != nullptr)
            *version = ConvertFromLocaleCodeset(parsed.version);
        return 1;
    }
}
