/*
 * Checks how CImageAssembler builds images from addressed write blocks. A block that starts where
 * an image ends extends it, and one at a new address starts another image keyed by its load
 * address. A rewritten range replaces its bytes, and a block that bridges two images merges them.
 * A write past the byte cap is refused, while rewrites cost nothing.
 */
#include "sim/image_assembler.h"

#include <gtest/gtest.h>

namespace {

using sim::Bytes;
using sim::CImageAssembler;

Bytes Fill(size_t n, uint8_t value) { return Bytes(n, value); }

TEST(ImageAssembler, BlocksThatFollowOneAnotherMakeOneImagePerLoadAddress)
{
    CImageAssembler a(1 << 20);
    ASSERT_TRUE(a.Write(0x1000, Fill(4096, 1).data(), 4096));
    ASSERT_TRUE(a.Write(0x2000, Fill(100, 2).data(), 100));
    ASSERT_TRUE(a.Write(0x80000, Fill(10, 3).data(), 10));  // a second unit at its own address
    ASSERT_EQ(a.Images().size(), 2u);
    const Bytes& first = a.Images().at(0x1000);
    // 0x1000 + 4096 = 0x2000, so the second block extends the first image: 4096 + 100 = 4196
    // bytes.
    ASSERT_EQ(first.size(), 4196u);
    EXPECT_EQ(first[4095], 1);
    EXPECT_EQ(first[4096], 2);
    EXPECT_EQ(a.Images().at(0x80000).size(), 10u);
    // Counts the bytes held across all images: 4196 + 10 = 4206.
    EXPECT_EQ(a.StoredBytes(), 4206u);
}

TEST(ImageAssembler, ARetriedBlockReplacesWhatItCovers)
{
    CImageAssembler a(1 << 20);
    ASSERT_TRUE(a.Write(0, Fill(8, 1).data(), 8));
    ASSERT_TRUE(a.Write(8, Fill(8, 2).data(), 8));
    ASSERT_TRUE(a.Write(8, Fill(8, 9).data(), 8));
    ASSERT_EQ(a.Images().size(), 1u);
    EXPECT_EQ(a.Images().at(0), (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(a.StoredBytes(), 16u);
}

TEST(ImageAssembler, ABlockThatBridgesTwoImagesJoinsThem)
{
    CImageAssembler a(1 << 20);
    ASSERT_TRUE(a.Write(0, Fill(4, 1).data(), 4));
    ASSERT_TRUE(a.Write(8, Fill(4, 3).data(), 4));
    ASSERT_TRUE(a.Write(4, Fill(6, 2).data(), 6));  // covers 4-9, into the second image
    ASSERT_EQ(a.Images().size(), 1u);
    EXPECT_EQ(a.Images().at(0), (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3}));
    EXPECT_EQ(a.StoredBytes(), 12u);
}

TEST(ImageAssembler, CapAndTopOfTheAddressSpace)
{
    CImageAssembler a(100);
    EXPECT_TRUE(a.Write(0xFFFFFFC0, Fill(64, 7).data(), 64));  // ends exactly at 2^32, no wrap
    // 64 bytes already stored + 64 new = 128, over the cap of 100.
    EXPECT_FALSE(a.Write(0, Fill(64, 1).data(), 64));           // would pass the cap
    EXPECT_EQ(a.Images().size(), 1u);
    EXPECT_EQ(a.Images().begin()->first, 0xFFFFFFC0u);
    EXPECT_TRUE(a.Write(0xFFFFFFC0, Fill(64, 8).data(), 64));  // a rewrite costs nothing
    EXPECT_EQ(a.StoredBytes(), 64u);
}

}  // namespace
