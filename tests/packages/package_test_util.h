#pragma once
// Crafting small packages for the tests with the writer's code: a valid
// package from a spec, then one change that breaks (or keeps) exactly one rule.

#include "common/byte_order.h"
#include "packages/package_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace package_test {

using Bytes = std::vector<uint8_t>;

// One router unit of `length` seeded bytes with `type`'s kind bits. Blocks of
// 32 bytes keep the packages small but with several blocks; 100 bytes of data
// make a unit of 98 + 8 + 100 = 206 bytes, so 2 fill bytes follow it.
inline UnitSpec RouterUnit(ImageType type, uint32_t length = 100, uint32_t blockSize = 32, uint64_t seed = 7)
{
    UnitSpec unit;
    unit.dwMagic = UNIT_MAGIC_ROUTER;
    unit.dwBlockSize = blockSize;
    unit.data = MakeSeededData(length, seed);
    if (length >= ROUTER_KIND_MIN_DATA)
        SetRouterKind(unit.data, type);
    return unit;
}

inline PackageSpec RouterSpec(ImageType type, uint32_t length = 100, uint32_t blockSize = 32)
{
    PackageSpec spec;
    spec.dwFileKind = FILE_KIND_ROUTER;
    spec.strVersion = "3.1.2.17";
    spec.units.push_back(RouterUnit(type, length, blockSize));
    return spec;
}

// A wireless package of `units` units of 40 bytes each, loaded at 0x1000 apart.
inline PackageSpec WirelessSpec(uint32_t fileKind, size_t units, uint32_t length = 40)
{
    PackageSpec spec;
    spec.dwFileKind = fileKind;
    spec.strVersion = "M8600A-2.0.1.0";
    for (size_t i = 0; i < units; ++i) {
        UnitSpec unit;
        unit.dwMagic = UNIT_MAGIC_WIRELESS;
        unit.dwLoadAddress = static_cast<uint32_t>(0x1000 * (i + 1));
        unit.dwBlockSize = 16;
        unit.data = MakeSeededData(length, 100 + i);
        if (i == 0)
            unit.abUnlockCode = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
        spec.units.push_back(std::move(unit));
    }
    return spec;
}

inline Bytes Build(const PackageSpec& spec, std::vector<uint64_t>* offsets = nullptr)
{
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(BuildPackage(spec, bytes, error, offsets)) << error;
    return bytes;
}

// Changes fields of the unit header at `unitOffset` and, unless told not to,
// recomputes its CRC so the change reaches the tests after the CRC test.
inline void PatchUnit(Bytes& bytes, uint64_t unitOffset, const std::function<void(UnitHeader&)>& change,
                      bool reseal = true)
{
    const std::span<uint8_t, UNIT_HEADER_SIZE> header(bytes.data() + unitOffset, UNIT_HEADER_SIZE);
    UnitHeader h = ReadUnitHeader(header);
    const uint16_t crc = h.wHeaderCrc;
    change(h);
    WriteUnitHeader(h, header);
    if (reseal)
        SealUnitHeader(header);
    else
        WriteLe16(header.data() + UNIT_HEADER_CRC_OFFSET, crc);
}

inline void FlipBit(Bytes& bytes, uint64_t offset, int bit) { bytes.at(offset) ^= static_cast<uint8_t>(1u << bit); }

// An exactly sized heap copy: under AddressSanitizer any read past the
// package's last byte is reported.
inline std::unique_ptr<uint8_t[]> ExactCopy(const Bytes& bytes)
{
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

}  // namespace package_test
