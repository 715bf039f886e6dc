/*
 * Computes the table-driven CRC-16/X.25: a compile-time table of per-byte remainders lets
 * Crc16Update fold one byte per lookup, and Crc16 starts from CRC16_INIT and complements the
 * result.
 */
#include "common/crc16.h"

#include <array>

namespace {

// The standard 256-entry table for the reversed polynomial 0x8408.
constexpr std::array<uint16_t, 256> MakeTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint8_t byte)
{
    // The low byte of crc XOR the input selects the entry, and the high byte shifts down into the
    // low byte, as the reflected form requires.
    return static_cast<uint16_t>(kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

uint16_t Crc16Update(uint16_t crc, const uint8_t* data, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>(kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

uint16_t Crc16(const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return 0x0000;
    return static_cast<uint16_t>(Crc16Update(CRC16_INIT, data, length) ^ 0xFFFF);
}
