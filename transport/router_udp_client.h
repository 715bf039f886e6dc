#pragma once
// One exchange of router commands over UDP: a discovery, one command, or one
// whole wait of repeated check commands. Made for the exchange, destroyed at
// once; used by the one thread that made it.

#include "common/net_address.h"
#include "transport/router_packet.h"
#include "transport/udp_port.h"

#include <cstdint>
#include <string>

class CRouterUdpClient {
public:
    // Configures and opens the UDP port for ip:port. A failure shows the
    // message box "m_UdpPort.SetConfig() failed" or "m_UdpPort.Open() failed";
    // the client then fails every exchange without touching the network.
    CRouterUdpClient(const CIpAddress& ip, uint32_t port);
    ~CRouterUdpClient();
    CRouterUdpClient(const CRouterUdpClient&) = delete;
    CRouterUdpClient& operator=(const CRouterUdpClient&) = delete;

    // Frames the packet (at most ROUTER_PACKET_MAX - 2 = 253 bytes, so that the
    // frame fits in 512) with the leading flag and sends it as one datagram.
    int SendPacket(const uint8_t* packet, uint32_t length, uint32_t timeoutMs);
    // Receives one datagram (at most 512 bytes) and unframes it into buffer,
    // which holds at least ROUTER_PACKET_MAX bytes. Nonzero when it held a
    // valid frame; *length is the packet length (0 on failure).
    int ReceivePacket(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs);
    // Sends m_request (send time-out 2000 ms); nonzero only when the first
    // datagram that comes back within replyTimeoutMs is its exact 32-byte echo.
    int Transact(uint32_t replyTimeoutMs);
    // Broadcasts the discovery and takes the first acceptable reply, each
    // wait up to 3000 ms. Writes mac, ip and (when not null) the version text
    // only on success.
    int Discover(CMacAddress* mac, CIpAddress* ip, std::string* version);

    CUdpPort m_UdpPort;
    uint8_t m_bOpened = 0;
    RouterPacket m_request{};
    RouterPacket m_response{};
};
