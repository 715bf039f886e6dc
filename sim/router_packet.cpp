/*
 * Converts between the router's 32-byte packet and CRouterCommand: parsing copies fixed byte
 * ranges into the fields, building writes them back at the same offsets, and a discovery reply is
 * a CRouterCommand filled with code 1 and the version text, then built.
 */
#include "sim/router_packet.h"

#include <algorithm>

namespace sim {

bool CRouterCommand::TailIsZero() const
{
    return std::all_of(m_tail.begin(), m_tail.end(), [](uint8_t b) { return b == 0; });
}

bool ParseRouterCommand(const uint8_t* packet, size_t length, CRouterCommand* out)
{
    // The four ranges 1 + 4 + 6 + 21 add up to exactly 32 bytes, so after this check every copy
    // below stays inside the packet.
    if (length != ROUTER_PACKET_SIZE)
        return false;
    out->m_nCode = packet[0];
    std::copy_n(packet + 1, 4, out->m_ip.m_octets.begin());
    std::copy_n(packet + 5, 6, out->m_mac.m_octets.begin());
    std::copy_n(packet + 11, ROUTER_VERSION_FIELD, out->m_tail.begin());
    return true;
}

RouterPacket BuildRouterPacket(const CRouterCommand& command)
{
    RouterPacket p{};
    p[0] = command.m_nCode;
    std::copy(command.m_ip.m_octets.begin(), command.m_ip.m_octets.end(), p.begin() + 1);
    std::copy(command.m_mac.m_octets.begin(), command.m_mac.m_octets.end(), p.begin() + 5);
    std::copy(command.m_tail.begin(), command.m_tail.end(), p.begin() + 11);
    return p;
}

RouterPacket BuildDiscoveryReply(const CIpAddress& ip, const CMacAddress& mac, const std::string& version)
{
    CRouterCommand reply;
    reply.m_nCode = 1;
    reply.m_ip = ip;
    reply.m_mac = mac;
    std::copy_n(version.begin(), std::min(version.size(), ROUTER_VERSION_FIELD), reply.m_tail.begin());
    return BuildRouterPacket(reply);
}

}  // namespace sim
