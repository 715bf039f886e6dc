#pragma once
// Replies of the simulated wireless module (frame payloads).
//   handshake          133 bytes: 26 00 00 <request bytes 3-6> 00 00 <status>
//                      00 x 4 <in downloader 1/0> <offline 1/0> 00 ...
//   board version       66 bytes: 4B C9 03 FF <text, NUL-padded to 62>
//   dashboard version  260 bytes: 4B C9 24 FF <0 text follows / 1 none> <text, NUL-padded to 255>
//   NV backup/restore    8 bytes: 4B C8 1E FF m <0 ok / 1 failed> <failure code> 00
//   NV restore status   36 bytes: 4B C9 21 FF 00 <backup exists> <restore status> 00 ...
//   change mode          3 bytes: the request
//   switch to downloader 1 byte:  3A
//   reset, unlock        1 byte:  02
//   write acknowledgement 5 bytes: 02 <address BE32>
//   refusal              3 bytes: 03 <request bytes 0-1>
//   error reply (13, 14, 15, 18): the code, then the request's first bytes (at most 16)

#include "sim/sim_command.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

inline constexpr uint8_t DIAG_REPLY_ACK = 0x02;
inline constexpr uint8_t DIAG_REPLY_NAK = 0x03;
inline constexpr size_t DIAG_BOARD_VERSION_REPLY = 66;
inline constexpr size_t DIAG_BOARD_VERSION_FIELD = 62;
inline constexpr size_t DIAG_ISO_VERSION_REPLY = 260;
inline constexpr size_t DIAG_ISO_VERSION_FIELD = 255;
inline constexpr size_t DIAG_NV_REPLY = 8;
inline constexpr size_t DIAG_NV_STATUS_REPLY = 36;
inline constexpr size_t DIAG_ERROR_ECHO = 16;

// `request` holds at least 7 bytes (the caller checked the handshake's length).
Bytes BuildHandshakeReply(const uint8_t* request, uint8_t status, bool inDownloader, bool offline);
Bytes BuildBoardVersionReply(const std::string& version);
// A null version gives the "no version" reply (byte 4 = 1).
Bytes BuildIsoVersionReply(const std::string* version);
Bytes BuildNvReply(bool restore, uint8_t failureCode);
Bytes BuildNvRestoreStatusReply(uint8_t backupExists, uint8_t status);
Bytes BuildEchoReply(const uint8_t* request, size_t length);
Bytes BuildSingleByteReply(uint8_t byte);
Bytes BuildWriteAck(uint32_t address);
Bytes BuildRefusal(const uint8_t* request, size_t length);
Bytes BuildErrorReply(uint8_t code, const uint8_t* request, size_t length);

// 0x03 gives the refusal, any other code the error reply.
Bytes BuildRejection(uint8_t code, const uint8_t* request, size_t length);

}  // namespace sim
