/*
 * Builds package bytes from a PackageSpec in two passes. The first sums every unit's size in 64
 * bits and rejects a spec that cannot make a package. The second fills a zeroed buffer with the
 * file header and, for each unit, a sealed header, the block CRC table, the data and the fill. The
 * remaining functions size a one-unit package, solve for the data length that gives a wanted size,
 * make repeatable pseudo-random data, and stamp the router kind bits into image data.
 */
#include "packages/package_writer.h"

#include "common/byte_order.h"

#include <algorithm>

bool BuildPackage(const PackageSpec& spec, std::vector<uint8_t>& out, std::string& error,
                  std::vector<uint64_t>* unitOffsets)
{
    out.clear();
    if (unitOffsets)
        unitOffsets->clear();
    if (spec.units.empty()) {
        error = "a package needs at least one unit";
        return false;
    }
    if (spec.strVersion.size() > PACKAGE_VERSION_SIZE) {
        error = "the version text is longer than 84 bytes";
        return false;
    }

    // Sizes first, in 64 bits, so nothing is written for a package that
    // cannot exist.
    uint64_t total = BIN_FILE_HEADER_SIZE;
    for (size_t i = 0; i < spec.units.size(); ++i) {
        const UnitSpec& unit = spec.units[i];
        if (unit.dwBlockSize == 0) {
            error = "the block size must not be 0";
            return false;
        }
        if (unit.data.size() > UINT32_MAX) {
            error = "unit data of 4 GiB or more";
            return false;
        }
        const uint64_t unitSize = UnitHeaderSizeFor(UnitBlockCount(static_cast<uint32_t>(unit.data.size()),
                                                                   unit.dwBlockSize)) +
                                  unit.data.size();
        const bool last = i + 1 == spec.units.size();
        // Example: 5 data bytes with blockSize 4096 give 1 block and a unit of 98 + 2 + 5 = 105
        // bytes plus 3 fill bytes, so the package totals 92 + 108 = 200 bytes, or 197 when the
        // last unit's fill is omitted.
        total += unitSize + ((last && spec.bOmitLastFill) ? 0 : UnitFillSize(unitSize));
        if (total > UINT32_MAX) {
            error = "the package would be 4 GiB or larger";
            return false;
        }
    }
    // The buffer is zero-filled, so the reserved fields, the unused version bytes and every fill
    // byte need no writing.
    out.assign(static_cast<size_t>(total), 0);

    BinFileHeader fileHeader;
    fileHeader.dwFileKind = spec.dwFileKind;
    std::copy(spec.strVersion.begin(), spec.strVersion.end(), fileHeader.szVersion.begin());
    WriteBinFileHeader(fileHeader, std::span<uint8_t, BIN_FILE_HEADER_SIZE>(out.data(), BIN_FILE_HEADER_SIZE));

    uint64_t offset = BIN_FILE_HEADER_SIZE;
    for (const UnitSpec& unit : spec.units) {
        const auto length = static_cast<uint32_t>(unit.data.size());
        const uint64_t blocks = UnitBlockCount(length, unit.dwBlockSize);
        if (unitOffsets)
            unitOffsets->push_back(offset);

        UnitHeader header;
        header.dwMagic = unit.dwMagic;
        header.dwHeaderSize = static_cast<uint32_t>(UnitHeaderSizeFor(blocks));
        header.abUnlockCode = unit.abUnlockCode;
        header.dwLoadAddress = unit.dwLoadAddress;
        header.dwDataLength = length;
        header.dwBlockSize = unit.dwBlockSize;
        const std::span<uint8_t, UNIT_HEADER_SIZE> headerBytes(out.data() + offset, UNIT_HEADER_SIZE);
        WriteUnitHeader(header, headerBytes);
        // The header is sealed only after every field is written, because the header CRC covers
        // them all.
        SealUnitHeader(headerBytes);
        offset += UNIT_HEADER_SIZE;

        uint8_t* table = out.data() + offset;
        for (uint64_t b = 0; b < blocks; ++b)
            WriteLe16(table + 2 * b, ComputeBlockCrc(unit.data.data(), length, unit.dwBlockSize, b));
        offset += 2 * blocks;

        std::copy(unit.data.begin(), unit.data.end(), out.begin() + static_cast<ptrdiff_t>(offset));
        offset += length;
        offset += UnitFillSize(UNIT_HEADER_SIZE + 2 * blocks + length);  // fill bytes stay 0
    }
    return true;
}

void SealUnitHeader(std::span<uint8_t, UNIT_HEADER_SIZE> header)
{
    WriteLe16(header.data() + UNIT_HEADER_CRC_OFFSET, ComputeUnitHeaderCrc(header));
}

uint64_t OneUnitPackageSize(uint32_t dataLength, uint32_t blockSize)
{
    const uint64_t unitSize = UnitHeaderSizeFor(UnitBlockCount(dataLength, blockSize)) + dataLength;
    return BIN_FILE_HEADER_SIZE + unitSize + UnitFillSize(unitSize);
}

bool DataLengthForPackageSize(uint64_t totalSize, uint32_t blockSize, uint32_t& dataLength)
{
    if (blockSize == 0 || totalSize < PACKAGE_MIN_SIZE || totalSize > UINT32_MAX)
        return false;
    // The size grows with the data length: find the longest data that fits.
    uint64_t low = 0;
    uint64_t high = totalSize - PACKAGE_MIN_SIZE;
    while (low < high) {
        const uint64_t mid = (low + high + 1) / 2;
        // mid rounds up so that low = mid always moves the search on. The package size never
        // shrinks as the data length grows, which is what makes this binary search valid.
        if (OneUnitPackageSize(static_cast<uint32_t>(mid), blockSize) <= totalSize)
            low = mid;
        else
            high = mid - 1;
    }
    // Not every size is reachable. With blockSize 4096, lengths 5 to 8 all give 200 bytes and
    // length 9 gives 204, so a total of 201 has no length and fails here, while 200 yields 8.
    if (OneUnitPackageSize(static_cast<uint32_t>(low), blockSize) != totalSize)
        return false;
    dataLength = static_cast<uint32_t>(low);
    return true;
}

std::vector<uint8_t> MakeSeededData(uint32_t length, uint64_t seed)
{
    std::vector<uint8_t> data(length);
    uint64_t state = seed;
    for (uint32_t i = 0; i < length; i += 8) {
        // SplitMix64 (Steele, Lea, Flood 2014): fixed constants, so the
        // stream is the same on every machine.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Each 64-bit output gives 8 bytes, lowest byte first; for a length of 10, the second
        // output supplies only its low 2 bytes.
        for (uint32_t k = 0; k < 8 && i + k < length; ++k)
            data[i + k] = static_cast<uint8_t>(z >> (8 * k));
    }
    return data;
}

bool SetRouterKind(std::vector<uint8_t>& data, ImageType type)
{
    const uint32_t bits = RouterKindBits(type);
    // RouterKindBits returns 3 for any type that is not a router type, and that value is rejected
    // here.
    if (data.size() < ROUTER_KIND_MIN_DATA || bits > 2)
        return false;
    uint8_t* word = data.data() + ROUTER_KIND_WORD_OFFSET;
    // Masking with ~6 keeps every bit except bits 1 and 2. For example, a word of 0xFF set to BOOT
    // (bits value 1) becomes 0xF9 | 0x2 = 0xFB.
    WriteLe32(word, (ReadLe32(word) & ~uint32_t{6}) | (bits << 1));
    return true;
}
