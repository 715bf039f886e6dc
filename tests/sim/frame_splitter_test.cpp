/*
 * Checks that CFrameSplitter cuts a byte stream into frames at 0x7E flags, wherever the stream is
 * split into pieces. Empty frames between adjacent flags yield nothing, and escape bytes stay as
 * received. A frame longer than the cap is reported once as an overflow, and bytes with no closing
 * flag are held as pending.
 */
#include "sim/frame_splitter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::Bytes;
using sim::CFrameSplitter;

// Feeds the stream in pieces of `step` bytes and collects what comes out:
// each frame as its bytes, each overflow as "!".
std::vector<std::string> Split(const Bytes& stream, size_t step, size_t cap = 64)
{
    CFrameSplitter splitter(cap);
    std::vector<std::string> out;
    for (size_t at = 0; at < stream.size(); at += step) {
        // The last piece may be short: 12 bytes in steps of 5 are fed as 5, 5 and 2.
        const size_t n = std::min(step, stream.size() - at);
        size_t used = 0;
        // Feed can stop inside a piece once it reports an event, so the rest of the piece is fed
        // again until all of it is used.
        while (used < n) {
            CFrameSplitter::Event e;
            used += splitter.Feed(stream.data() + at + used, n - used, &e);
            if (e == CFrameSplitter::Event::Frame)
                out.emplace_back(splitter.Frame().begin(), splitter.Frame().end());
            else if (e == CFrameSplitter::Event::Overflow)
                out.emplace_back("!");
        }
    }
    return out;
}

TEST(FrameSplitter, FramesWithAndWithoutLeadingFlagWhateverThePieces)
{
    const Bytes stream = {'a', 'b', 0x7E, 0x7E, 'c', 0x7E, 0x7E, 0x7E, 'd', 0x7D, 0x5E, 0x7E};
    const std::vector<std::string> expected = {"ab", "c", std::string("d\x7D\x5E")};
    for (size_t step : {1u, 2u, 5u, 100u})
        EXPECT_EQ(Split(stream, step), expected) << step;
}

TEST(FrameSplitter, OverlongFrameIsReportedOnceAndTheNextFrameSurvives)
{
    // 200 bytes against a cap of 64 must give one overflow, not several.
    Bytes stream(200, 'x');
    stream.push_back(0x7E);
    stream.insert(stream.end(), {'o', 'k', 0x7E});
    for (size_t step : {1u, 7u, 300u})
        EXPECT_EQ(Split(stream, step, 64), (std::vector<std::string>{"!", "ok"})) << step;
    // Exactly at the cap is still a frame.
    Bytes atCap(64, 'y');
    atCap.push_back(0x7E);
    EXPECT_EQ(Split(atCap, 3, 64), (std::vector<std::string>{std::string(64, 'y')}));
}

TEST(FrameSplitter, BytesWithoutAClosingFlagWait)
{
    CFrameSplitter splitter(64);
    const Bytes part = {'a', 'b', 'c'};
    CFrameSplitter::Event e;
    EXPECT_EQ(splitter.Feed(part.data(), part.size(), &e), 3u);
    EXPECT_EQ(e, CFrameSplitter::Event::None);
    EXPECT_EQ(splitter.Pending(), 3u);
}

}  // namespace
