#pragma once
// The DIAG_Write block: the frame that carries one block of an image to the
// wireless module's downloader, and the test of the reply to it. Building
// and testing do no I/O: the engine sends the frame raw on its channel and
// reads the reply through the response queue.
//
//   part            size     contents
//   opening flag    1        7E, not escaped
//   opcode          1        0F
//   address         4        where the block goes in the module, big-endian
//   length          2        number of data bytes, big-endian, at most 4096
//   data            length   the block
//   check sequence  2        CRC-16/X.25 of opcode to data, complemented, low byte first
//   closing flag    1        7E, not escaped
// Every byte from the opcode to the check sequence is escaped (7E, 7D become
// 7D and the byte XOR 20); the frame equals HdlcEncode of the seven header
// bytes and the data, with the leading flag.
//
// Replies, as frame payloads:
//   acknowledgement  02 <address, big-endian>   5 bytes; only 5 bytes are read
//   refusal          03 xx xx                   3 bytes

#include <array>
#include <cstdint>

inline constexpr uint8_t DIAG_WRITE_OPCODE = 0x0F;
// The most data bytes one block carries.
inline constexpr uint32_t DIAG_WRITE_BLOCK = 4096;
// Opcode, address and length.
inline constexpr uint32_t DIAG_WRITE_HEADER_SIZE = 7;
// The acknowledgement: 02 and the address. Also what is read of a reply.
inline constexpr uint32_t DIAG_WRITE_REPLY_SIZE = 5;
// The longest frame, for a block of 4096 bytes: both flags, the opcode and
// the length (10 00) unescaped, address, data and check sequence all escaped:
// 1 + 1 + 8 + 2 + 8192 + 4 + 1. A shorter block of n bytes takes at most
// 18 + 2n (the length's low byte may need escaping, its high byte never).
inline constexpr uint32_t DIAG_WRITE_FRAME_MAX = 8209;

using DiagWriteAckPrefix = std::array<uint8_t, DIAG_WRITE_REPLY_SIZE>;

// Builds the frame of the block of `length` bytes at `data` for `address`
// into `out`, which holds `outSize` bytes. Its length; 0 (nothing written)
// for a block longer than DIAG_WRITE_BLOCK or an `out` shorter than
// DIAG_WRITE_FRAME_MAX.
uint32_t BuildDiagWriteFrame(uint8_t* out, uint32_t outSize, uint32_t address, const uint8_t* data, uint32_t length);

// The acknowledgement of the block for `address`, which is also the response
// queue's filter while the block is written.
DiagWriteAckPrefix BuildDiagWriteAckPrefix(uint32_t address);

enum class DiagWriteReply {
    Acknowledged,  // 02 and this block's address, all 5 bytes
    Refused,       // first byte 03
    Incomplete,    // anything else, such as a lone 02 or the first bytes of an acknowledgement
};

// The reply to the block for `address`, as read (at most 5 bytes).
DiagWriteReply ClassifyDiagWriteReply(uint32_t address, const uint8_t* reply, uint32_t length);
