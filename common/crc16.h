#pragma once
// CRC-16/X.25 (also catalogued as CRC-16/IBM-SDLC): polynomial 0x1021 processed
// bit-reversed (0x8408), initial value 0xFFFF, reflected, final XOR 0xFFFF.
// It is the frame check sequence of every packet on the wire and the check of
// package unit headers and data blocks.

#include <cstdint>

inline constexpr uint16_t CRC16_INIT = 0xFFFF;
// The running CRC over a payload followed by its own (complemented, low byte
// first) check sequence always ends on this value.
inline constexpr uint16_t CRC16_GOOD_RESIDUE = 0xF0B8;

// Folds one byte into a running (not complemented) CRC.
uint16_t Crc16Update(uint16_t crc, uint8_t byte);

// Folds length bytes into a running CRC; the result is not complemented.
uint16_t Crc16Update(uint16_t crc, const uint8_t* data, uint32_t length);

// The frame check sequence of length bytes: running CRC from 0xFFFF, complemented.
// A length of 0 gives 0x0000.
uint16_t Crc16(const uint8_t* data, uint32_t length);
