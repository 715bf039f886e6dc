/*
 * Checks the sim side's router packet codec. ParseRouterCommand accepts only 32-byte buffers and
 * splits out code, IP, MAC and a trailing region that TailIsZero tests; BuildRouterPacket inverts
 * that parse. BuildDiscoveryReply lays out code 1, IP, MAC and a version field cut to 21 bytes and
 * NUL-padded.
 */
#include "sim/router_packet.h"

#include <gtest/gtest.h>

namespace {

TEST(RouterPacket, ParsesOnlyExactly32Bytes)
{
    // One spare byte keeps the 33-byte length test inside the array; bytes not listed are zero.
    uint8_t packet[33] = {10, 192, 0, 2, 1, 2, 0x4B, 0x59, 0x58, 0, 1};
    sim::CRouterCommand c;
    EXPECT_FALSE(sim::ParseRouterCommand(packet, 31, &c));
    EXPECT_FALSE(sim::ParseRouterCommand(packet, 33, &c));
    ASSERT_TRUE(sim::ParseRouterCommand(packet, 32, &c));
    EXPECT_EQ(c.m_nCode, 10);
    EXPECT_EQ(c.m_ip.Format(), "192.0.2.1");
    EXPECT_EQ(c.m_mac.Format(), "02-4B-59-58-00-01");
    EXPECT_TRUE(c.TailIsZero());
    // Byte 31 lies in the tail, so only TailIsZero changes.
    packet[31] = 1;
    ASSERT_TRUE(sim::ParseRouterCommand(packet, 32, &c));
    EXPECT_FALSE(c.TailIsZero());
    // Building is the inverse of parsing.
    const sim::RouterPacket rebuilt = sim::BuildRouterPacket(c);
    EXPECT_TRUE(std::equal(rebuilt.begin(), rebuilt.end(), packet));
}

TEST(RouterPacket, DiscoveryReplyCarriesAddressMacAndVersion)
{
    struct Case {
        std::string version;
        size_t textBytes;  // bytes of text before the NUL (or the end)
    };
    // A 30-character version is cut to 21 bytes, the full field, with no NUL left after it.
    const Case cases[] = {{"2.1.0.15", 8}, {"", 0}, {std::string(21, '9'), 21}, {std::string(30, '9'), 21}};
    for (const Case& c : cases) {
        const sim::RouterPacket p =
            sim::BuildDiscoveryReply({{192, 0, 2, 1}}, {{2, 0x4B, 0x59, 0x58, 0, 1}}, c.version);
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(p[1], 192);
        EXPECT_EQ(p[4], 1);
        EXPECT_EQ(p[5], 2);
        EXPECT_EQ(p[10], 1);
        for (size_t i = 0; i < c.textBytes; ++i)
            EXPECT_EQ(p[11 + i], static_cast<uint8_t>(c.version[i]));
        for (size_t i = 11 + c.textBytes; i < 32; ++i)
            EXPECT_EQ(p[i], 0) << i;
    }
}

}  // namespace
