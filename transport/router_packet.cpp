/*
 * Builds the 32-byte router request packets and parses a discovery reply, using the field offsets
 * from router_packet.h. Each packet starts value-initialised, so every byte not written stays
 * zero.
 */
#include "transport/router_packet.h"

#include <algorithm>
#include <cstring>

RouterPacket BuildRouterRequest(uint8_t code, const CIpAddress& ip, const CMacAddress& mac)
{
    RouterPacket packet{};
    packet[ROUTER_OFFSET_CODE] = code;
    std::copy(ip.m_octets.begin(), ip.m_octets.end(), packet.begin() + ROUTER_OFFSET_IP);
    std::copy(mac.m_octets.begin(), mac.m_octets.end(), packet.begin() + ROUTER_OFFSET_MAC);
    return packet;
}

RouterPacket BuildDiscoveryRequest()
{
    RouterPacket packet{};
    packet[ROUTER_OFFSET_CODE] = ROUTER_CMD_DISCOVER;
    return packet;
}

bool ParseDiscoveryReply(const uint8_t* packet, uint32_t length, RouterDiscoveryReply* reply)
{
    // The code, address and MAC must all be there: a shorter reply carries no
    // MAC to take.
    if (length < ROUTER_OFFSET_VERSION)
        return false;
    if (packet[ROUTER_OFFSET_CODE] != ROUTER_CMD_DISCOVER)
        return false;
    CMacAddress mac;
    // The MAC goes into a local first so that a reply with an all-zero MAC is refused before
    // anything in *reply is written.
    std::copy(packet + ROUTER_OFFSET_MAC, packet + ROUTER_OFFSET_VERSION, mac.m_octets.begin());
    if (mac == g_macNull)
        return false;
    std::copy(packet + ROUTER_OFFSET_IP, packet + ROUTER_OFFSET_MAC, reply->ip.m_octets.begin());
    reply->mac = mac;
    const uint8_t* text = packet + ROUTER_OFFSET_VERSION;
    // The length check above keeps this from wrapping. A 32-byte reply gives a room of 21; with no
    // NUL byte in it, all 21 bytes become the version.
    const uint32_t room = length - ROUTER_OFFSET_VERSION;
    const void* nul = std::memchr(text, 0, room);
    const uint32_t textLength = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - text) : room;
    reply->version.assign(reinterpret_cast<const char*>(text), textLength);
    return true;
}
