/*
 * Converts the package records to and from little-endian bytes by running the shared field lists
 * with a reader or a writer. It also computes the header CRC and the block CRCs a unit carries,
 * and maps router image types to the two kind bits of a router image's kind word and back.
 */
#include "packages/package_layout.h"

#include "common/crc16.h"

#include <algorithm>

using field_layout::LeReader;
using field_layout::LeWriter;

const char* ImageTypeName(ImageType type)
{
    switch (type) {
    case IMAGE_BOOT: return "BOOT";
    case IMAGE_APP: return "APP";
    case IMAGE_CUSTOMIZATION: return "customization";
    case IMAGE_FIRMWARE: return "firmware";
    case IMAGE_DASHBOARD: return "dashboard";
    case IMAGE_UNKNOWN: break;
    }
    return "unknown";
}

BinFileHeader ReadBinFileHeader(std::span<const uint8_t, BIN_FILE_HEADER_SIZE> bytes)
{
    BinFileHeader header;
    BinFileHeaderLayout(header, LeReader{bytes.data()});
    return header;
}

void WriteBinFileHeader(const BinFileHeader& header, std::span<uint8_t, BIN_FILE_HEADER_SIZE> bytes)
{
    BinFileHeaderLayout(header, LeWriter{bytes.data()});
}

UnitHeader ReadUnitHeader(std::span<const uint8_t, UNIT_HEADER_SIZE> bytes)
{
    UnitHeader header;
    UnitHeaderLayout(header, LeReader{bytes.data()});
    return header;
}

void WriteUnitHeader(const UnitHeader& header, std::span<uint8_t, UNIT_HEADER_SIZE> bytes)
{
    UnitHeaderLayout(header, LeWriter{bytes.data()});
}

uint16_t ComputeUnitHeaderCrc(std::span<const uint8_t, UNIT_HEADER_SIZE> bytes)
{
    // The header is hashed in three parts: the 92 bytes before wHeaderCrc, two zero bytes in its
    // place, and the last 4 bytes. A header that already holds its CRC therefore gives the same
    // result as one with 0 there.
    constexpr uint32_t after = UNIT_HEADER_CRC_OFFSET + 2;
    uint16_t crc = Crc16Update(CRC16_INIT, bytes.data(), UNIT_HEADER_CRC_OFFSET);
    crc = Crc16Update(crc, uint8_t{0});
    crc = Crc16Update(crc, uint8_t{0});
    crc = Crc16Update(crc, bytes.data() + after, UNIT_HEADER_SIZE - after);
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

uint16_t ComputeBlockCrc(const uint8_t* data, uint32_t dataLength, uint32_t blockSize, uint64_t index)
{
    const uint64_t begin = index * blockSize;
    // For dataLength 10000 and blockSize 4096, block 2 covers bytes 8192 to 9999, while block 3
    // begins past the end and gets the CRC of no bytes.
    const uint64_t end = std::min<uint64_t>(begin + blockSize, dataLength);
    if (begin >= end)
        return Crc16(data, 0);
    return Crc16(data + begin, static_cast<uint32_t>(end - begin));
}

ImageType RouterTypeFromKindWord(uint32_t kindWord)
{
    switch ((kindWord >> 1) & 3) {
    case 0: return IMAGE_APP;
    case 1: return IMAGE_BOOT;
    case 2: return IMAGE_CUSTOMIZATION;
    default: return IMAGE_UNKNOWN;
    }
}

uint32_t RouterKindBits(ImageType type)
{
    switch (type) {
    case IMAGE_APP: return 0;
    case IMAGE_BOOT: return 1;
    case IMAGE_CUSTOMIZATION: return 2;
    default: return 3;
    }
}
