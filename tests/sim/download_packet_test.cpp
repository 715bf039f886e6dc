/*
 * Tests the builder and parser of the simulator's 40-byte download packets. Each kind must survive
 * a build-and-parse round trip with its value stored little-endian at bytes 30 to 33 and a leading
 * 0xFF. Parsing must report a wrong length one byte either side of 40, and an unknown kind when
 * the text is altered. The result packet must carry a signed 32-bit value at the same offsets.
 */
#include "sim/download_packet.h"

#include <gtest/gtest.h>

namespace {

using sim::DownloadParse;
using sim::SimCommand;

TEST(DownloadPacket, KindsAndValueRoundTrip)
{
    for (SimCommand kind : {SimCommand::RutBegin, SimCommand::FwtBegin, SimCommand::FwtForce}) {
        const sim::Bytes p = sim::BuildDownloadPacket(kind, 0x01020304);
        ASSERT_EQ(p.size(), 40u);
        EXPECT_EQ(p[0], 0xFF);
        // Little-endian value at bytes 30-33.
        EXPECT_EQ(p[30], 0x04);
        EXPECT_EQ(p[33], 0x01);
        sim::CDownloadPacket parsed;
        ASSERT_EQ(sim::ParseDownloadPacket(p.data(), p.size(), &parsed), DownloadParse::Ok);
        EXPECT_EQ(parsed.m_command, kind);
        EXPECT_EQ(parsed.m_nValue, 0x01020304u);
        EXPECT_TRUE(parsed.m_bTailZero);
    }
    const sim::Bytes rut = sim::BuildDownloadPacket(SimCommand::RutBegin, 0);
    // Bytes 1 to 29 hold the kind's text, between the 0xFF and the value.
    EXPECT_EQ(std::string(rut.begin() + 1, rut.begin() + 30), "Zorvik RUT Begin Download Pkt");
}

TEST(DownloadPacket, BadPacketsAreTold)
{
    sim::Bytes p = sim::BuildDownloadPacket(SimCommand::RutBegin, 5);
    sim::CDownloadPacket parsed;
    EXPECT_EQ(sim::ParseDownloadPacket(p.data(), 39, &parsed), DownloadParse::WrongLength);
    p.push_back(0);
    EXPECT_EQ(sim::ParseDownloadPacket(p.data(), p.size(), &parsed), DownloadParse::WrongLength);
    p.pop_back();
    // A nonzero last byte does not fail parsing; it is only reported through m_bTailZero.
    p[39] = 1;
    ASSERT_EQ(sim::ParseDownloadPacket(p.data(), p.size(), &parsed), DownloadParse::Ok);
    EXPECT_FALSE(parsed.m_bTailZero);
    // Changing one character of the kind text makes the kind unrecognisable.
    p[8] = 'X';
    EXPECT_EQ(sim::ParseDownloadPacket(p.data(), p.size(), &parsed), DownloadParse::UnknownKind);
}

TEST(DownloadPacket, ResultPacketHoldsTheResultAtBytes30To33)
{
    // Includes -1, so the sign must survive the round trip.
    for (int32_t result : {4, 3, -1}) {
        const sim::Bytes p = sim::BuildRouterResultPacket(result);
        ASSERT_EQ(p.size(), 40u);
        EXPECT_EQ(p[0], 0xFF);
        // The top byte is widened to uint32_t before shifting by 24, so 0xFF does not shift into
        // an int's sign bit; -1 stored as FF FF FF FF reassembles to 0xFFFFFFFF, which converts
        // back to -1.
        EXPECT_EQ(static_cast<int32_t>(p[30] | p[31] << 8 | p[32] << 16 | static_cast<uint32_t>(p[33]) << 24),
                  result);
    }
}

}  // namespace
