/*
 * Checks the fixed byte layout of package headers and the size, CRC and kind-bit arithmetic built
 * on it. A unit header is filled with a distinct value per field, and each field's bytes are
 * compared at its offset, low byte first. The header is then read back and rewritten to the same
 * bytes, and the file header gets the same treatment at a few offsets. Later tests trace the
 * header CRC with its own two bytes taken as zero, block counts and header sizes in 64-bit
 * arithmetic, the CRC of each block, and how bits 1 and 2 of a router kind word select an image
 * type.
 */
#include "packages/package_layout.h"

#include "common/crc16.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The expected offsets describe a 98-byte unit header: magic 0, header size 4, reserved 8, unlock
// code 12 to 19, load address 20, data length 24, 64 reserved bytes 28 to 91, CRC 92, block size
// 94 to 97.
TEST(PackageLayout, FieldsLieAtTheirOffsetsLittleEndian)
{
    UnitHeader h;
    h.dwMagic = UNIT_MAGIC_ROUTER;
    h.dwHeaderSize = 0x11223344;
    h.dwReserved = 0x55667788;
    h.abUnlockCode = {1, 2, 3, 4, 5, 6, 7, 8};
    h.dwLoadAddress = 0x9900AABB;
    h.dwDataLength = 0xCCDDEEFF;
    h.abReserved.fill(0x5A);
    h.wHeaderCrc = 0x1234;
    h.dwBlockSize = 0x00001000;
    std::array<uint8_t, UNIT_HEADER_SIZE> bytes{};
    WriteUnitHeader(h, bytes);

    struct Field {
        uint32_t offset;
        std::vector<uint8_t> expected;
    };
    const Field fields[] = {
        {0, {'H', 'D', 'R', '0'}},
        {4, {0x44, 0x33, 0x22, 0x11}},
        {8, {0x88, 0x77, 0x66, 0x55}},
        {12, {1, 2, 3, 4, 5, 6, 7, 8}},
        {20, {0xBB, 0xAA, 0x00, 0x99}},
        {24, {0xFF, 0xEE, 0xDD, 0xCC}},
        {28, std::vector<uint8_t>(64, 0x5A)},
        {92, {0x34, 0x12}},
        {94, {0x00, 0x10, 0x00, 0x00}},
    };
    for (const Field& f : fields)
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + f.offset, bytes.begin() + f.offset + f.expected.size()),
                  f.expected)
            << "offset " << f.offset;

    // Reading and rewriting must give back the identical bytes, so the reader and the writer agree
    // on every field's offset and width.
    const UnitHeader back = ReadUnitHeader(bytes);
    std::array<uint8_t, UNIT_HEADER_SIZE> again{};
    WriteUnitHeader(back, again);
    EXPECT_EQ(again, bytes);

    BinFileHeader file;
    file.dwFileKind = 2;
    file.dwReserved = 0xA1B2C3D4;
    file.szVersion[0] = '3';
    // Index 83 lands at file byte 91, so the version field spans 84 bytes from offset 8.
    file.szVersion[83] = 'z';
    std::array<uint8_t, BIN_FILE_HEADER_SIZE> fileBytes{};
    WriteBinFileHeader(file, fileBytes);
    EXPECT_EQ(fileBytes[0], 2);
    // 0xD4 is the low byte of dwReserved, written first at offset 4.
    EXPECT_EQ(fileBytes[4], 0xD4);
    EXPECT_EQ(fileBytes[8], '3');
    EXPECT_EQ(fileBytes[91], 'z');
    const BinFileHeader fileBack = ReadBinFileHeader(fileBytes);
    EXPECT_EQ(fileBack.dwFileKind, 2u);
    EXPECT_EQ(fileBack.szVersion, file.szVersion);
}

TEST(PackageLayout, HeaderCrcTakesItsOwnBytesAsZero)
{
    std::array<uint8_t, UNIT_HEADER_SIZE> bytes{};
    // The bytes hold 1 to 98, so a CRC taken over the wrong range or order would differ.
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    std::array<uint8_t, UNIT_HEADER_SIZE> zeroed = bytes;
    // The stored CRC sits at bytes 92 and 93; both inputs give the same result, so whatever is
    // stored there is read as zero.
    zeroed[92] = zeroed[93] = 0;
    const uint16_t expected = Crc16(zeroed.data(), UNIT_HEADER_SIZE);
    EXPECT_EQ(ComputeUnitHeaderCrc(bytes), expected);
    EXPECT_EQ(ComputeUnitHeaderCrc(zeroed), expected);
    // Byte 97 belongs to the block size after the CRC field, so the CRC must also cover the bytes
    // that follow it.
    bytes[97] ^= 1;
    EXPECT_NE(ComputeUnitHeaderCrc(bytes), expected);
}

TEST(PackageLayout, UnitSizesIn64Bits)
{
    struct Case {
        uint32_t length;
        uint32_t blockSize;
        uint64_t blocks;
        uint64_t headerSize;
    };
    // Block count is length divided by block size, rounded up, and the header size is 98 plus 2
    // per block: 4097 bytes in 4096-byte blocks is 2 blocks and 98 + 4 = 102; 757 blocks give 98 +
    // 1514 = 1612.
    const Case cases[] = {
        {0, 4096, 0, 98},
        {1, 4096, 1, 100},
        {4096, 4096, 1, 100},
        {4097, 4096, 2, 102},
        {3100672, 4096, 757, 1612},           // the APP package
        {0xFFFFFFFF, 1, 0xFFFFFFFF, 98 + 2 * 0xFFFFFFFFull},  // past any 32-bit header size
        {0xFFFFFFFF, 0xFFFFFFFF, 1, 100},      // (L + B - 1) would wrap to a 0 count
        {40, 0xFFFFFFFF, 1, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnitBlockCount(c.length, c.blockSize), c.blocks) << c.length << "/" << c.blockSize;
        EXPECT_EQ(UnitHeaderSizeFor(c.blocks), c.headerSize);
    }
    // Fill pads a unit to a multiple of 4: 206 needs 2 bytes to reach 208, and 209 needs 3 to
    // reach 212.
    EXPECT_EQ(UnitFillSize(206), 2u);
    EXPECT_EQ(UnitFillSize(208), 0u);
    EXPECT_EQ(UnitFillSize(209), 3u);
}

TEST(PackageLayout, BlockCrcCoversItsBlockAndTheLastTheRest)
{
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Block i covers bytes i*B to (i+1)*B; with B = 4 the last block, index 2, holds only bytes 8
    // and 9.
    EXPECT_EQ(ComputeBlockCrc(data, 10, 4, 0), Crc16(data, 4));
    EXPECT_EQ(ComputeBlockCrc(data, 10, 4, 2), Crc16(data + 8, 2));
    // A block size larger than the data makes block 0 cover all 10 bytes.
    EXPECT_EQ(ComputeBlockCrc(data, 10, 0xFFFFFFFF, 0), Crc16(data, 10));
    // "123456789" gives the catalogued CRC-16/X.25 check value 0x906E.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ComputeBlockCrc(check, 9, 4096, 0), 0x906E);
}

TEST(PackageLayout, RouterKindBits)
{
    struct Case {
        uint32_t word;
        ImageType type;
    };
    // The type is read from (word >> 1) & 3: 0 is app, 1 boot, 2 customization and 3 unknown, so
    // 0xFFFFFFFB, whose bits 1 and 2 are 1 and 0, reads as boot.
    const Case cases[] = {
        {0x0, IMAGE_APP}, {0x2, IMAGE_BOOT}, {0x4, IMAGE_CUSTOMIZATION}, {0x6, IMAGE_UNKNOWN},
        // Only bits 1 and 2 count.
        {0xFFFFFFF9, IMAGE_APP}, {0xFFFFFFFB, IMAGE_BOOT}, {0x1, IMAGE_APP}, {0x8, IMAGE_APP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RouterTypeFromKindWord(c.word), c.type) << std::hex << c.word;
    // RouterKindBits gives the two-bit value, so shifting it left by one builds a word that maps
    // back to the same type.
    for (const ImageType type : {IMAGE_BOOT, IMAGE_APP, IMAGE_CUSTOMIZATION})
        EXPECT_EQ(RouterTypeFromKindWord(RouterKindBits(type) << 1), type);
    // Firmware gets 3, the value that reads back as IMAGE_UNKNOWN from a router word.
    EXPECT_EQ(RouterKindBits(IMAGE_FIRMWARE), 3u);
}

}  // namespace
