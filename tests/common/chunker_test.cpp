// The one block loop: how many blocks, where each starts and how long it is,
// numbered from 1, for the sizes the transfers meet (none, one byte, exact
// multiples, one byte over) and at the ends of the 32-bit range.

#include "common/chunker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Span {
    uint32_t offset;
    uint32_t length;
    bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s) { return os << "{" << s.offset << ", " << s.length << "}"; }

struct ChunkCase {
    const char* name;
    uint32_t length;
    uint32_t blockSize;
    std::vector<Span> blocks;
};

TEST(Chunker, BlocksInOrderEachFullButTheLast)
{
    const ChunkCase cases[] = {
        {"no data", 0, 7300, {}},
        {"one byte", 1, 7300, {{0, 1}}},
        {"one block exactly", 4096, 4096, {{0, 4096}}},
        {"one byte over a block", 4097, 4096, {{0, 4096}, {4096, 1}}},
        {"two router blocks exactly", 14600, 7300, {{0, 7300}, {7300, 7300}}},
        {"two and a bit", 9192, 4096, {{0, 4096}, {4096, 4096}, {8192, 1000}}},
        {"block size of one", 3, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {"block size 0 gives none", 10, 0, {}},
    };
    static const std::vector<uint8_t> data(20000);
    for (const ChunkCase& c : cases) {
        const CChunks chunks(data.data(), c.length, c.blockSize);
        EXPECT_EQ(chunks.Count(), c.blocks.size()) << c.name;
        std::vector<Span> seen;
        uint32_t number = 0;
        for (const Chunk& chunk : chunks) {
            EXPECT_EQ(chunk.nNumber, ++number) << c.name;
            EXPECT_EQ(chunk.pData, data.data() + chunk.nOffset) << c.name;
            seen.push_back({chunk.nOffset, chunk.nLength});
        }
        EXPECT_EQ(seen, c.blocks) << c.name;
    }
}

// Counts and offsets are computed in 64 bits: a length near 4 GiB does not
// wrap to fewer blocks or to a last block longer than the rest. No data stands
// behind the range, so the chunks are asked without any (no address is formed).
TEST(Chunker, LengthsAtTheTopOfTheRangeDoNotWrap)
{
    const uint8_t* base = nullptr;
    const CChunks chunks(base, UINT32_MAX, 4096);
    ASSERT_EQ(chunks.Count(), 1048576u);
    const Chunk last = chunks[chunks.Count() - 1];
    EXPECT_EQ(last.nNumber, 1048576u);
    EXPECT_EQ(last.nOffset, UINT32_MAX - 4095);
    EXPECT_EQ(last.nLength, 4095u);
    EXPECT_EQ(last.pData, nullptr);

    const CChunks one(base, UINT32_MAX, UINT32_MAX);
    ASSERT_EQ(one.Count(), 1u);
    EXPECT_EQ(one[0].nLength, UINT32_MAX);
}

}  // namespace
