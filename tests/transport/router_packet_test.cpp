/*
 * Checks the fixed 32-byte router packet: requests carry the command code in byte 0, the IPv4
 * address in bytes 1 to 4 and the MAC in bytes 5 to 10, with zeros after. The parse cases feed
 * ParseDiscoveryReply code-1 replies built by Reply. It accepts replies of 11 bytes or more whose
 * MAC is not all zeros, and reads the version from byte 11 up to a NUL or the packet's end.
 */
#include "transport/router_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RouterPacket, RequestLayout)
{
    const RouterPacket request =
        BuildRouterRequest(ROUTER_CMD_ERASE_NVRAM, CIpAddress{{192, 168, 1, 1}}, CMacAddress{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}});
    Bytes expected(32, 0);
    expected[0] = 6;
    expected[1] = 192, expected[2] = 168, expected[3] = 1, expected[4] = 1;
    expected[5] = 0x00, expected[6] = 0x1A, expected[7] = 0x2B, expected[8] = 0x3C, expected[9] = 0x4D, expected[10] = 0x5E;
    EXPECT_EQ(Bytes(request.begin(), request.end()), expected);

    const RouterPacket discovery = BuildDiscoveryRequest();
    Bytes discoveryExpected(32, 0);
    discoveryExpected[0] = 1;
    EXPECT_EQ(Bytes(discovery.begin(), discovery.end()), discoveryExpected);
}

struct ParseCase {
    const char* name;
    Bytes packet;
    bool accepted;
    std::string version;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The buffer is made at least 11 bytes long so the head always fits, and text past the buffer is
// dropped. The final resize then cuts the head for short lengths: Reply(1, 10, "") loses the last
// MAC octet.
Bytes Reply(uint8_t code, size_t length, const std::string& text, uint8_t macLast = 0x5E)
{
    const uint8_t head[11] = {code, 10, 0, 0, 1, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast};
    Bytes packet(std::max<size_t>(length, 11), 0);
    std::copy(head, head + 11, packet.begin());
    for (size_t i = 0; i < text.size() && 11 + i < packet.size(); ++i)
        packet[11 + i] = static_cast<uint8_t>(text[i]);
    packet.resize(length);
    return packet;
}

class ParseDiscovery : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDiscovery, AcceptsOrSkips)
{
    const ParseCase& c = GetParam();
    RouterDiscoveryReply reply;
    ASSERT_EQ(ParseDiscoveryReply(c.packet.data(), static_cast<uint32_t>(c.packet.size()), &reply), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(reply.ip, (CIpAddress{{10, 0, 0, 1}}));
        // The MAC's last octet must come from byte 10, whatever value Reply put there.
        EXPECT_EQ(reply.mac.m_octets[5], c.packet[10]);
        EXPECT_EQ(reply.version, c.version);
    }
}

// Twenty-one 'A's fill bytes 11 to 31 and leave no NUL. mac_ending_in_zero shows that one zero
// octet does not make a MAC null.
INSTANTIATE_TEST_SUITE_P(
    Replies, ParseDiscovery,
    ::testing::Values(ParseCase{"version_with_nul", Reply(1, 32, "V2.1.3"), true, "V2.1.3"},
                      ParseCase{"version_filling_the_packet", Reply(1, 32, std::string(21, 'A')), true, std::string(21, 'A')},
                      ParseCase{"longer_packet_without_nul", Reply(1, 40, std::string(29, 'B')), true, std::string(29, 'B')},
                      ParseCase{"no_version_bytes", Reply(1, 11, ""), true, ""},
                      ParseCase{"ten_bytes", Reply(1, 10, ""), false, ""},
                      ParseCase{"one_byte", Bytes{1}, false, ""},
                      ParseCase{"other_code", Reply(6, 32, "V1"), false, ""},
                      ParseCase{"null_mac", Bytes{1, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 'V', 0}, false, ""},
                      ParseCase{"mac_ending_in_zero", Reply(1, 32, "V1", 0x00), true, "V1"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
