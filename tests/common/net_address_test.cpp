#include "common/net_address.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CIpAddress, FormatsDottedDecimalWithoutLeadingZeros)
{
    struct Case {
        CIpAddress address;
        const char* text;
    };
    const Case cases[] = {
        {g_ipBroadcast, "255.255.255.255"},
        {g_ipAny, "0.0.0.0"},
        {g_ipDefaultRouter, "192.168.1.1"},
        {CIpAddress{{10, 0, 0, 138}}, "10.0.0.138"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.address.Format(), c.text);
}

TEST(CMacAddress, FormatsSeventeenUpperCaseCharacters)
{
    EXPECT_EQ((CMacAddress{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}).Format(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(g_macNull.Format(), "00-00-00-00-00-00");
    EXPECT_EQ((CMacAddress{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}).Format().size(), 17u);
}

TEST(CMacAddress, EqualOnlyWhenEveryOctetIsEqual)
{
    for (size_t octet = 0; octet < 6; ++octet) {
        CMacAddress other = g_macNull;
        other.m_octets[octet] = 1;
        EXPECT_FALSE(other == g_macNull) << "octet " << octet;
    }
    EXPECT_TRUE((CMacAddress{{0, 0, 0, 0, 0, 0}}) == g_macNull);
}

TEST(CIpAddress, OctetsLieInTextOrder)
{
    CIpAddress address;
    const uint8_t wire[4] = {192, 168, 1, 1};
    std::memcpy(&address, wire, sizeof address);
    EXPECT_EQ(address, g_ipDefaultRouter);
}

}  // namespace
