#pragma once
// The image package format, declared once. The reader (CBinFile) and the
// writer (package_writer.h, the mkpackage tool) both walk the field lists
// below, so they cannot drift apart.
//
// A package is a 92-byte file header followed by units until its end. A unit
// is a 98-byte header, N = ceil(dwDataLength / dwBlockSize) block CRCs (u16
// each), dwDataLength bytes of data, and 0 to 3 fill bytes that bring the unit
// to a multiple of 4 (the last unit's fill may be missing). All integers are
// little-endian. Every CRC is CRC-16/X.25.

#include "common/field_layout.h"
#include "packages/image_type.h"

#include <array>
#include <cstdint>
#include <span>

// ---- Sizes and magic numbers ----------------------------------------------

inline constexpr uint32_t BIN_FILE_HEADER_SIZE = 92;
inline constexpr uint32_t UNIT_HEADER_SIZE = 98;
inline constexpr uint32_t PACKAGE_VERSION_SIZE = 84;
inline constexpr uint32_t PACKAGE_VERSION_OFFSET = 8;
// The file header and one unit header: nothing shorter can be a package.
inline constexpr uint32_t PACKAGE_MIN_SIZE = BIN_FILE_HEADER_SIZE + UNIT_HEADER_SIZE;
// Where the header CRC lies in a unit header; it is computed with these two
// bytes set to 0.
inline constexpr uint32_t UNIT_HEADER_CRC_OFFSET = 92;

inline constexpr uint32_t UNIT_MAGIC_ROUTER = 0x30524448;    // the bytes "HDR0"
inline constexpr uint32_t UNIT_MAGIC_WIRELESS = 0xA55AAA55;

// File kinds of a wireless-module package. The embedded router packages carry
// FILE_KIND_ROUTER, which the reader never looks at.
inline constexpr uint32_t FILE_KIND_WIRELESS_UNSPECIFIED = 0;  // decided by units and path
inline constexpr uint32_t FILE_KIND_FIRMWARE = 1;
inline constexpr uint32_t FILE_KIND_ROUTER = 2;
inline constexpr uint32_t FILE_KIND_DASHBOARD = 3;

// The block size of the embedded router packages.
inline constexpr uint32_t DEFAULT_BLOCK_SIZE = 4096;

// The data of a router image begins with a header of its own; bits 1 and 2
// of its 32-bit word at this offset carry the image kind.
inline constexpr uint32_t ROUTER_KIND_WORD_OFFSET = 12;
inline constexpr uint32_t ROUTER_KIND_MIN_DATA = ROUTER_KIND_WORD_OFFSET + 4;

// ---- Records --------------------------------------------------------------

struct BinFileHeader {
    uint32_t dwFileKind = 0;
    uint32_t dwReserved = 0;
    std::array<uint8_t, PACKAGE_VERSION_SIZE> szVersion{};  // NUL-ended and NUL-padded
};

struct UnitHeader {
    uint32_t dwMagic = 0;
    uint32_t dwHeaderSize = 0;  // 98 + 2N: the header and its block CRC table
    uint32_t dwReserved = 0;
    std::array<uint8_t, 8> abUnlockCode{};  // unit 0 of a wireless package
    uint32_t dwLoadAddress = 0;
    uint32_t dwDataLength = 0;
    std::array<uint8_t, 64> abReserved{};
    uint16_t wHeaderCrc = 0;
    uint32_t dwBlockSize = 0;
};

// Where one unit's data lies in the package.
struct UnitExtent {
    uint32_t nOffset = 0;  // from the start of the package
    uint32_t nLength = 0;  // the unit's dwDataLength
};

// ---- Layouts: field, offset, in order ---------------------------------------
// A visitor gets U16/U32(offset, field) and Bytes(offset, array) calls. The
// header type is the record or a const record, so one list serves both ways.

template <class Header, class Visitor>
constexpr void BinFileHeaderLayout(Header& h, Visitor&& v)
{
    v.U32(0, h.dwFileKind);
    v.U32(4, h.dwReserved);
    v.Bytes(8, h.szVersion);
}

template <class Header, class Visitor>
constexpr void UnitHeaderLayout(Header& h, Visitor&& v)
{
    v.U32(0, h.dwMagic);
    v.U32(4, h.dwHeaderSize);
    v.U32(8, h.dwReserved);
    v.Bytes(12, h.abUnlockCode);
    v.U32(20, h.dwLoadAddress);
    v.U32(24, h.dwDataLength);
    v.Bytes(28, h.abReserved);
    v.U16(UNIT_HEADER_CRC_OFFSET, h.wHeaderCrc);
    v.U32(94, h.dwBlockSize);
}

static_assert(field_layout::LayoutSize<BinFileHeader>([](const auto& h, auto& v) {
                  BinFileHeaderLayout(h, v);
              }) == BIN_FILE_HEADER_SIZE);
static_assert(field_layout::LayoutSize<UnitHeader>([](const auto& h, auto& v) {
                  UnitHeaderLayout(h, v);
              }) == UNIT_HEADER_SIZE);

// ---- Reading and writing the records ----------------------------------------
// The spans have the exact length of the record: a caller checks that the
// bytes lie within the package before it makes one.

BinFileHeader ReadBinFileHeader(std::span<const uint8_t, BIN_FILE_HEADER_SIZE> bytes);
void WriteBinFileHeader(const BinFileHeader& header, std::span<uint8_t, BIN_FILE_HEADER_SIZE> bytes);

UnitHeader ReadUnitHeader(std::span<const uint8_t, UNIT_HEADER_SIZE> bytes);
void WriteUnitHeader(const UnitHeader& header, std::span<uint8_t, UNIT_HEADER_SIZE> bytes);

// CRC-16/X.25 of the 98 header bytes with the two bytes of wHeaderCrc taken as 0.
uint16_t ComputeUnitHeaderCrc(std::span<const uint8_t, UNIT_HEADER_SIZE> bytes);

// ---- Sizes of a unit, in 64-bit arithmetic ---------------------------------
// A 32-bit length near 2^32 must never wrap a size or an offset.

// N = ceil(dataLength / blockSize); blockSize must not be 0.
constexpr uint64_t UnitBlockCount(uint32_t dataLength, uint32_t blockSize)
{
    return (static_cast<uint64_t>(dataLength) + blockSize - 1) / blockSize;
}

// The dwHeaderSize a unit of N blocks carries: 98 + 2N.
constexpr uint64_t UnitHeaderSizeFor(uint64_t blockCount) { return UNIT_HEADER_SIZE + 2 * blockCount; }

// Fill bytes after a unit of `unitSize` bytes (header, CRC table and data).
constexpr uint32_t UnitFillSize(uint64_t unitSize) { return static_cast<uint32_t>((4 - unitSize % 4) % 4); }

// The block CRC of block `index` of a unit's data: the bytes from
// index * blockSize up to min((index + 1) * blockSize, dataLength).
uint16_t ComputeBlockCrc(const uint8_t* data, uint32_t dataLength, uint32_t blockSize, uint64_t index);

// ---- Router image kind -----------------------------------------------------

// (w >> 1) & 3 of the kind word: 0 APP, 1 BOOT, 2 customization, 3 unknown.
ImageType RouterTypeFromKindWord(uint32_t kindWord);
// The kind bits value ((w >> 1) & 3) for a router image type; 3 for any other type.
uint32_t RouterKindBits(ImageType type);
