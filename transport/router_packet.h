#pragma once
// Router command packets: 32 bytes, the same layout for requests and replies,
// each sent as one UDP datagram holding one frame with the leading flag.
//
//   offset size  field
//   0      1     command code (ROUTER_CMD_*)
//   1      4     router IPv4 address, octets in text order
//   5      6     router MAC address, first octet first
//   11     21    zero in requests; in a discovery reply, the version text
//                (8-bit characters ending with a NUL byte)
//
// A command other than discovery is answered by an echo of its 32 bytes.

#include "common/net_address.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr uint32_t ROUTER_PORT = 1280;

inline constexpr uint8_t ROUTER_CMD_DISCOVER = 1;
inline constexpr uint8_t ROUTER_CMD_ERASE_NVRAM = 6;
inline constexpr uint8_t ROUTER_CMD_ENTER_FORCE_LOAD = 7;
inline constexpr uint8_t ROUTER_CMD_LEAVE_FORCE_LOAD = 8;
inline constexpr uint8_t ROUTER_CMD_CHECK = 10;

inline constexpr uint32_t ROUTER_PACKET_SIZE = 32;
inline constexpr uint32_t ROUTER_OFFSET_CODE = 0;
inline constexpr uint32_t ROUTER_OFFSET_IP = 1;
inline constexpr uint32_t ROUTER_OFFSET_MAC = 5;
inline constexpr uint32_t ROUTER_OFFSET_VERSION = 11;
inline constexpr uint32_t ROUTER_VERSION_SIZE = ROUTER_PACKET_SIZE - ROUTER_OFFSET_VERSION;
static_assert(ROUTER_OFFSET_IP + 4 == ROUTER_OFFSET_MAC);
static_assert(ROUTER_OFFSET_MAC + 6 == ROUTER_OFFSET_VERSION);
static_assert(ROUTER_VERSION_SIZE == 21);

// Largest datagram a command client sends or accepts, and so the largest
// packet one can carry (both flags around it).
inline constexpr uint32_t ROUTER_DATAGRAM_MAX = 512;
inline constexpr uint32_t ROUTER_PACKET_MAX = ROUTER_DATAGRAM_MAX - 2;

using RouterPacket = std::array<uint8_t, ROUTER_PACKET_SIZE>;

// A request: the code, the router's address and MAC, 21 zero bytes.
RouterPacket BuildRouterRequest(uint8_t code, const CIpAddress& ip, const CMacAddress& mac);
// The discovery request: code 1 and 31 zero bytes.
RouterPacket BuildDiscoveryRequest();

struct RouterDiscoveryReply {
    CIpAddress ip;
    CMacAddress mac;
    std::string version;  // raw 8-bit text as the router sent it
};

// Parses a discovery reply of `length` bytes (the packet after unframing).
// False for a reply to skip: shorter than 11 bytes, a code other than 1, or a
// MAC of six zero bytes. The version text runs from byte 11 to the first NUL
// or the end of the packet.
bool ParseDiscoveryReply(const uint8_t* packet, uint32_t length, RouterDiscoveryReply* reply);
