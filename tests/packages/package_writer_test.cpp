/*
 * Tests the package writer by building packages from specs and reading them back with CBinFile.
 * The round trip compares each unit's header fields and data extent with its spec, and checks that
 * unit offsets and the total size are multiples of 4, that the file kind sits at offset 0 and that
 * the version text starts at offset 8. Further tests cover specs the writer refuses and the
 * inverse size calculation from a whole package size to a one-unit data length. They also check
 * that seeded data can be reproduced and that router kind bits are set.
 */
#include "packages/package_writer.h"

#include "packages/bin_file.h"

#include "package_test_util.h"

#include <gtest/gtest.h>

using namespace package_test;

namespace {

TEST(PackageWriter, WhatItWritesTheReaderReadsBack)
{
    // Three 33-byte units; unit 1 gets 5-byte blocks (7 blocks, the last of 3 bytes), and unit 2
    // grows to 8193 bytes in 4096-byte blocks (3 blocks, the last of 1 byte), keeping its 33
    // seeded bytes and filling the rest with 0xEE.
    PackageSpec spec = WirelessSpec(FILE_KIND_DASHBOARD, 3, 33);
    spec.units[1].dwBlockSize = 5;
    spec.units[2].data.resize(4096 * 2 + 1, 0xEE);
    spec.units[2].dwBlockSize = 4096;
    std::vector<uint64_t> offsets;
    const Bytes bytes = Build(spec, &offsets);

    CBinFile file;
    // With resource id 0 the load passes if it succeeds or fails only with the ResourceId fault;
    // any other fault stops the test and prints its text.
    ASSERT_TRUE(file.LoadFromMemory(0, bytes.data(), static_cast<uint32_t>(bytes.size())) ||
                file.m_nFault == PackageFault::ResourceId)
        << PackageFaultText(file.m_nFault);
    ASSERT_EQ(file.m_units.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const UnitHeader& h = file.m_units[i];
        const UnitSpec& u = spec.units[i];
        EXPECT_EQ(h.dwMagic, u.dwMagic);
        EXPECT_EQ(h.dwLoadAddress, u.dwLoadAddress);
        EXPECT_EQ(h.dwBlockSize, u.dwBlockSize);
        EXPECT_EQ(h.abUnlockCode, u.abUnlockCode);
        EXPECT_EQ(h.dwDataLength, u.data.size());
        EXPECT_EQ(offsets[i] % 4, 0u) << "units begin on multiples of 4";
        const UnitExtent& e = file.m_extents[i];
        // The extent found by the reader must select exactly the spec's data bytes within the
        // package.
        EXPECT_EQ(Bytes(bytes.begin() + e.nOffset, bytes.begin() + e.nOffset + e.nLength), u.data);
    }
    EXPECT_EQ(bytes.size() % 4, 0u);
    EXPECT_EQ(ReadLe32(bytes.data()), FILE_KIND_DASHBOARD);
    // The version is read as a C string, so a NUL must follow it inside the package.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 8)), spec.strVersion);
}

TEST(PackageWriter, RefusesWhatCannotBeAPackage)
{
    struct Case {
        const char* name;
        std::function<void(PackageSpec&)> change;
    };
    const Case cases[] = {
        {"no unit", [](PackageSpec& s) { s.units.clear(); }},
        {"block size 0", [](PackageSpec& s) { s.units[0].dwBlockSize = 0; }},
        {"85-byte version", [](PackageSpec& s) { s.strVersion.assign(85, '1'); }},
    };
    for (const Case& c : cases) {
        PackageSpec spec = RouterSpec(IMAGE_APP);
        c.change(spec);
        // The output starts non-empty, so each refusal must both clear it and leave an error text.
        Bytes out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(BuildPackage(spec, out, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(PackageWriter, DataLengthForTheEmbeddedPackageSizes)
{
    struct Case {
        uint64_t total;
        uint32_t length;
    };
    // The sizes of the program's three router packages with 4096-byte blocks:
    // 36, 757 and 55 whole blocks (the first with 2 fill bytes).
    const Case cases[] = {{147720, 147456}, {3102376, 3100672}, {225580, 225280}};
    for (const Case& c : cases) {
        uint32_t length = 0;
        ASSERT_TRUE(DataLengthForPackageSize(c.total, 4096, length)) << c.total;
        EXPECT_EQ(length, c.length);
        // OneUnitPackageSize must invert the calculation exactly.
        EXPECT_EQ(OneUnitPackageSize(length, 4096), c.total);
    }
    uint32_t length = 0;
    EXPECT_FALSE(DataLengthForPackageSize(189, 4096, length));
    // With the 92-byte file header this is 92 + 98 + 2 = 192.
    EXPECT_TRUE(DataLengthForPackageSize(192, 4096, length));  // 98 + 0 data + 2 fill
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(DataLengthForPackageSize(193, 4096, length));  // never a multiple of 4 plus 1
    // Block size 0 is refused instead of dividing by it.
    EXPECT_FALSE(DataLengthForPackageSize(1000, 0, length));
}

TEST(PackageWriter, SeededDataIsFixedAndRouterKindIsSet)
{
    const Bytes a = MakeSeededData(37, 144);
    // The same seed gives the same bytes, and a shorter length gives a prefix of a longer one.
    EXPECT_EQ(a, MakeSeededData(37, 144));
    EXPECT_NE(a, MakeSeededData(37, 145));
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 16), Bytes(MakeSeededData(16, 144)));
    // SplitMix64 from seed 0: first output 0xE220A8397B1DCDAF, low byte first.
    EXPECT_EQ(MakeSeededData(8, 0), (Bytes{0xAF, 0xCD, 0x1D, 0x7B, 0x39, 0xA8, 0x20, 0xE2}));

    for (const ImageType type : {IMAGE_BOOT, IMAGE_APP, IMAGE_CUSTOMIZATION}) {
        Bytes data(16, 0xFF);
        // The kind is written into the little-endian word at data offset 12, and only bits 1 and 2
        // change, as the OR with 6 checks.
        ASSERT_TRUE(SetRouterKind(data, type));
        EXPECT_EQ(RouterTypeFromKindWord(ReadLe32(data.data() + 12)), type);
        EXPECT_EQ(ReadLe32(data.data() + 12) | 6u, 0xFFFFFFFFu) << "other bits kept";
    }
    Bytes shortData(15);
    // The word at offset 12 needs at least 16 bytes of data.
    EXPECT_FALSE(SetRouterKind(shortData, IMAGE_BOOT));
    Bytes data(16);
    // Firmware has no router kind, so it is refused even with enough data.
    EXPECT_FALSE(SetRouterKind(data, IMAGE_FIRMWARE));
}

}  // namespace
