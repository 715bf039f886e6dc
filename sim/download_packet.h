#pragma once
// The router transfer's 40-byte packets on the TCP connection, little-endian:
//   download packet (tool to router)   result packet (router to tool)
//   0  1  0xFF                          0  1  0xFF
//   1  29 kind text, no terminator      1  29 zero
//   30 4  value                         30 4  result, 4 = success
//   34 6  zero                          34 6  zero
// A begin packet's value is the length of the raw image bytes that follow it
// unframed on the same connection.

#include "sim/sim_command.h"

#include <cstddef>
#include <cstdint>

namespace sim {

inline constexpr size_t DOWNLOAD_PACKET_SIZE = 40;
inline constexpr uint8_t DOWNLOAD_PACKET_MARKER = 0xFF;
inline constexpr int32_t ROUTER_RESULT_SUCCESS = 4;

struct CDownloadPacket {
    SimCommand m_command = SimCommand::Unknown;  // RutBegin, FwtBegin or FwtForce
    uint32_t m_nValue = 0;
    bool m_bTailZero = true;
};

enum class DownloadParse { Ok, WrongLength, UnknownKind };

// For a payload whose first byte is 0xFF.
DownloadParse ParseDownloadPacket(const uint8_t* payload, size_t length, CDownloadPacket* out);

// The 40-byte result packet payload.
Bytes BuildRouterResultPacket(int32_t result);

// The 40-byte download packet of a kind (tests build requests with it).
Bytes BuildDownloadPacket(SimCommand kind, uint32_t value);

}  // namespace sim
