#pragma once
// The router's 32-byte UDP command packet, the same layout for requests and
// replies:
//   0  1  command code
//   1  4  router IPv4 address, octets in dotted-text order
//   5  6  router MAC, first octet first
//   11 21 zero in requests; the version text (NUL-terminated when shorter
//         than 21 characters) in a discovery reply
// Each packet travels framed, with the leading flag, as one datagram.

#include "common/net_address.h"
#include "sim/sim_command.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

inline constexpr size_t ROUTER_PACKET_SIZE = 32;
inline constexpr size_t ROUTER_VERSION_FIELD = 21;

using RouterPacket = std::array<uint8_t, ROUTER_PACKET_SIZE>;

struct CRouterCommand {
    uint8_t m_nCode = 0;
    CIpAddress m_ip;
    CMacAddress m_mac;
    std::array<uint8_t, ROUTER_VERSION_FIELD> m_tail{};

    bool TailIsZero() const;
};

// False unless the packet is exactly 32 bytes.
bool ParseRouterCommand(const uint8_t* packet, size_t length, CRouterCommand* out);

RouterPacket BuildRouterPacket(const CRouterCommand& command);

// Code 1, the address, the MAC and the version text (at most 21 characters;
// a longer text is cut).
RouterPacket BuildDiscoveryReply(const CIpAddress& ip, const CMacAddress& mac, const std::string& version);

}  // namespace sim
