/*
 * Checks the simulator's reply builders directly, with no process or socket. The handshake reply
 * must copy request bytes 3 to 6, keep bytes 1, 2, 7 and 8 zero, and place the status and two
 * flags at fixed offsets. Every other reply is checked only for its length and its leading bytes.
 * Two edge rules are also covered: error replies cap the echoed request, and version text is cut
 * to its field.
 */
#include "sim/diag_reply.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(DiagReply, HandshakeEchoesTheMarkerAndCarriesStatusAndFlags)
{
    const simtest::Bytes request = simtest::HandshakeRequest(0xA1B2C3D4);
    struct Case {
        uint8_t status;
        bool downloader, offline;
    };
    // The three cases move status and both flags independently enough that a swapped or misplaced
    // flag byte shows.
    for (const Case& c : {Case{0, false, false}, Case{3, true, true}, Case{0, false, true}}) {
        const sim::Bytes r = sim::BuildHandshakeReply(request.data(), c.status, c.downloader, c.offline);
        ASSERT_GE(r.size(), 16u);
        EXPECT_EQ(r[0], 0x26);
        // OR-ing the four bytes checks in one expression that all of them are zero.
        EXPECT_EQ(r[1] | r[2] | r[7] | r[8], 0);
        EXPECT_EQ(simtest::Bytes(r.begin() + 3, r.begin() + 7), simtest::Bytes(request.begin() + 3, request.begin() + 7));
        EXPECT_EQ(r[9], c.status);
        EXPECT_EQ(r[14], c.downloader ? 1 : 0);
        EXPECT_EQ(r[15], c.offline ? 1 : 0);
    }
}

TEST(DiagReply, FixedLayouts)
{
    struct Case {
        const char* name;
        sim::Bytes reply;
        size_t length;
        sim::Bytes prefix;
    };
    const std::string dashboard = "3.0.1.2";
    // One 3-byte request serves the echo and both rejections; code 0x03 yields 3 bytes, while 0x14
    // yields 4, the code plus the whole request.
    const uint8_t request[] = {0x29, 0x01, 0x00};
    const Case cases[] = {
        {"board version", sim::BuildBoardVersionReply("1.2.0.7"), 66, {0x4B, 0xC9, 0x03, 0xFF, '1', '.', '2'}},
        {"dashboard version", sim::BuildIsoVersionReply(&dashboard), 260, {0x4B, 0xC9, 0x24, 0xFF, 0x00, '3', '.'}},
        {"no dashboard version", sim::BuildIsoVersionReply(nullptr), 260, {0x4B, 0xC9, 0x24, 0xFF, 0x01, 0x00}},
        {"NV backup", sim::BuildNvReply(false, 0), 8, {0x4B, 0xC8, 0x1E, 0xFF, 0, 0, 0, 0}},
        {"NV restore failed", sim::BuildNvReply(true, 3), 8, {0x4B, 0xC8, 0x1E, 0xFF, 1, 1, 3, 0}},
        {"restore status", sim::BuildNvRestoreStatusReply(1, 0), 36, {0x4B, 0xC9, 0x21, 0xFF, 0, 1, 0}},
        {"change mode", sim::BuildEchoReply(request, 3), 3, {0x29, 0x01, 0x00}},
        {"write ack", sim::BuildWriteAck(0x12345678), 5, {0x02, 0x12, 0x34, 0x56, 0x78}},
        {"refusal", sim::BuildRejection(0x03, request, 3), 3, {0x03, 0x29, 0x01}},
        {"error", sim::BuildRejection(0x14, request, 3), 4, {0x14, 0x29, 0x01, 0x00}},
    };
    // Only as many leading bytes as the prefix holds are compared; the rest of each reply is not
    // checked.
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.size(), c.length) << c.name;
        EXPECT_EQ(sim::Bytes(c.reply.begin(), c.reply.begin() + static_cast<std::ptrdiff_t>(c.prefix.size())),
                  c.prefix)
            << c.name;
    }
    // An error reply echoes at most 16 request bytes.
    const simtest::Bytes hs = simtest::HandshakeRequest();
    // The handshake request is longer than 16 bytes, so the reply is 1 code byte plus 16 echoed
    // bytes, 17 in all.
    EXPECT_EQ(sim::BuildErrorReply(0x13, hs.data(), hs.size()).size(), 17u);
    // Version texts longer than their field are cut to it.
    EXPECT_EQ(sim::BuildBoardVersionReply(std::string(100, 'x')).size(), 66u);
}

}  // namespace
