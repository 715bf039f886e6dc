#pragma once
// HDLC-style framing of every packet on the wire:
//   [0x7E] escaped(payload) escaped(FCS low, FCS high) 0x7E
// 0x7E and 0x7D are sent as 0x7D followed by the byte XOR 0x20; the FCS is the
// complemented CRC-16/X.25 of the unescaped payload, low byte first.

#include <cstdint>

inline constexpr uint8_t HDLC_FLAG = 0x7E;
inline constexpr uint8_t HDLC_ESCAPE = 0x7D;
inline constexpr uint8_t HDLC_ESCAPE_XOR = 0x20;

// Room an encoded frame of `length` payload bytes may need: every payload and
// FCS byte escaped, plus both flags.
constexpr uint64_t HdlcMaxFrameSize(uint64_t length) { return 2 * length + 6; }

// Writes the whole frame for the payload into out (room for 2*length + 6 bytes)
// and returns its length. A nonzero leadingFlag puts a 0x7E first.
int32_t HdlcEncode(const uint8_t* payload, uint32_t length, uint8_t* out, int leadingFlag);

// Checks and unescapes one frame. A closing flag at the end and a leading flag
// at the start are dropped; a 0x7E anywhere else is data. Out receives the
// payload followed by its two FCS bytes (room for length bytes) and may be the
// same buffer as frame. Returns the payload length, or 0 for an invalid frame
// (bad check sequence, fewer than 3 bytes, or a trailing escape byte).
uint32_t HdlcDecode(const uint8_t* frame, uint32_t length, uint8_t* out);

// Appends length bytes of data, escaped, to out at *position, advances
// *position past what it wrote and folds each unescaped byte into *runningCrc
// (neither initialised nor complemented here). Builds a frame piece by piece.
void HdlcEscapeAppend(uint8_t* out, uint32_t* position, const uint8_t* data, uint32_t length,
                      uint16_t* runningCrc);
