#pragma once
// The router's download packet and result packet, as frame payloads. No I/O.
//
// Download packet, 40 bytes, sent by the tool framed with a leading flag:
//   offset size  field
//   0      1     0xFF
//   1      29    kind text, ASCII, no terminator
//   30     4     value, little-endian: the image's data length (kind 0) or 0
//   34     6     zero
//
// Result packet, sent by the router when it has finished with an image: a
// 40-byte payload beginning with 0xFF, the result at bytes 30-33 as a signed
// little-endian 32-bit value (4: success). No other byte is read.

#include <array>
#include <cstdint>

// Kinds of the download packet: router images, and the wireless module's
// Begin and Force announcements.
inline constexpr int DOWNLOAD_PKT_RUT_BEGIN = 0;
inline constexpr int DOWNLOAD_PKT_FWT_BEGIN = 1;
inline constexpr int DOWNLOAD_PKT_FWT_FORCE = 2;

inline constexpr uint32_t DOWNLOAD_PACKET_SIZE = 40;
inline constexpr uint8_t DOWNLOAD_PACKET_MARKER = 0xFF;
inline constexpr uint32_t DOWNLOAD_PACKET_KIND_TEXT_SIZE = 29;
inline constexpr uint32_t DOWNLOAD_PACKET_OFFSET_VALUE = 30;

inline constexpr uint32_t ROUTER_RESULT_PACKET_SIZE = 40;
inline constexpr uint8_t ROUTER_RESULT_MARKER = 0xFF;
inline constexpr uint32_t ROUTER_RESULT_OFFSET_VALUE = 30;

using DownloadPacket = std::array<uint8_t, DOWNLOAD_PACKET_SIZE>;

// The kind's 29-character text ("Zorvik RUT Begin Download Pkt", ...).
const char* DownloadPacketKindText(int kind);
// The log line written before the kind's packet is sent.
const char* DownloadPacketLogLine(int kind);
// The packet of `kind` (DOWNLOAD_PKT_*, 0 to 2) carrying `value`.
DownloadPacket BuildDownloadPacket(int kind, uint32_t value);

// A payload of exactly 40 bytes whose first byte is 0xFF.
bool IsRouterResultPacket(const uint8_t* payload, uint32_t length);
// The result of a packet that IsRouterResultPacket accepted.
int32_t RouterResultValue(const uint8_t* payload);
