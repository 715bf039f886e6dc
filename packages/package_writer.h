#pragma once
// Writing image packages: the inverse of CBinFile's parsing, over the same
// layout declarations (package_layout.h). Used by the mkpackage tool, which
// makes the embedded router packages at build time, and by the tests, which
// craft packages instead of storing binaries.

#include "packages/image_type.h"
#include "packages/package_layout.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct UnitSpec {
    uint32_t dwMagic = UNIT_MAGIC_ROUTER;
    uint32_t dwLoadAddress = 0;
    std::array<uint8_t, 8> abUnlockCode{};
    uint32_t dwBlockSize = DEFAULT_BLOCK_SIZE;
    std::vector<uint8_t> data;
};

struct PackageSpec {
    uint32_t dwFileKind = FILE_KIND_ROUTER;
    // The version field's bytes: at most 84; a text of exactly 84 bytes has
    // no NUL. Empty means the package carries no version.
    std::string strVersion;
    std::vector<UnitSpec> units;
    // Leaves out the last unit's fill bytes (the reader accepts that).
    bool bOmitLastFill = false;
};

// Writes the package `spec` describes into `out`, and, when unitOffsets is
// given, the offset of each unit header. Fails with a reason in `error` for
// no unit, a block size of 0, a version over 84 bytes, or a package of 4 GiB
// or more.
bool BuildPackage(const PackageSpec& spec, std::vector<uint8_t>& out, std::string& error,
                  std::vector<uint64_t>* unitOffsets = nullptr);

// Recomputes the header CRC of the unit header at `header` after its fields
// were changed.
void SealUnitHeader(std::span<uint8_t, UNIT_HEADER_SIZE> header);

// The size of a package of one unit with `dataLength` bytes and its fill.
uint64_t OneUnitPackageSize(uint32_t dataLength, uint32_t blockSize);

// The data length that makes a one-unit package exactly `totalSize` bytes
// long (fill included). False when no length does.
bool DataLengthForPackageSize(uint64_t totalSize, uint32_t blockSize, uint32_t& dataLength);

// `length` bytes of a fixed pseudo-random stream (SplitMix64) from `seed`:
// the same seed always gives the same bytes.
std::vector<uint8_t> MakeSeededData(uint32_t length, uint64_t seed);

// Sets the kind bits (1 and 2 of the word at offset 12) of router image data
// to `type`'s. False when the data is shorter than 16 bytes or the type is no
// router type.
bool SetRouterKind(std::vector<uint8_t>& data, ImageType type);
