/*
 * Checks the IPv4 and MAC address types: their text formats, equality, memory layout, and parsers
 * that accept only strict forms and round-trip with Format.
 */
#include "common/net_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

TEST(CIpAddress, FormatsDottedDecimalWithoutLeadingZeros)
{
    struct Case {
        CIpAddress address;
        const char* text;
    };
    // Each octet is written in plain decimal, so 0 prints as "0" and no octet gains leading zeros.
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
    // Two upper-case hex digits per octet, joined by '-', give 6 × 2 + 5 = 17 characters.
    EXPECT_EQ((CMacAddress{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}).Format(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(g_macNull.Format(), "00-00-00-00-00-00");
    EXPECT_EQ((CMacAddress{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}).Format().size(), 17u);
}

TEST(CMacAddress, EqualOnlyWhenEveryOctetIsEqual)
{
    // Each octet is changed alone, so the test fails if operator== skips any one of the six.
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

TEST(CIpAddress, ParseTakesDottedDecimalOnly)
{
    struct Case {
        const char* text;
        std::optional<CIpAddress> expected;
    };
    // A part may have at most three digits, read as decimal even with leading zeros, so "0004"
    // fails. No sign, hex prefix, space or empty part is accepted.
    const Case cases[] = {
        {"192.168.1.1", g_ipDefaultRouter},
        {"255.255.255.255", g_ipBroadcast},
        {"0.0.0.0", g_ipAny},
        {"010.000.000.138", CIpAddress{{10, 0, 0, 138}}},  // decimal, not octal
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"1.2.3.0x4", std::nullopt},
        {"1.2..4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1.2.3.0004", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CIpAddress::Parse(c.text), c.expected) << "'" << c.text << "'";
    // Format output must parse back to the same address.
    for (const CIpAddress& ip : {g_ipBroadcast, g_ipAny, CIpAddress{{10, 20, 30, 40}}})
        EXPECT_EQ(CIpAddress::Parse(ip.Format()), ip) << "round trip " << ip.Format();
}

TEST(CMacAddress, ParseTakesSixHexPairsWithOneKindOfSeparator)
{
    const CMacAddress mac{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
    struct Case {
        const char* text;
        std::optional<CMacAddress> expected;
    };
    // The separator may be '-' or ':' but must be the same throughout. Each octet is exactly two
    // hex digits of either case, so a single digit or a trailing separator fails.
    const Case cases[] = {
        {"0A-1B-2C-3D-4E-5F", mac},
        {"0a:1b:2c:3d:4e:5f", mac},
        {"00-00-00-00-00-00", g_macNull},
        {"0a:1b-2c:3d:4e:5f", std::nullopt},
        {"0a.1b.2c.3d.4e.5f", std::nullopt},
        {"01-02-03-04-05", std::nullopt},
        {"01-02-03-04-05-06-", std::nullopt},
        {"01-02-03-04-05-0G", std::nullopt},
        {"1-02-03-04-05-06-", std::nullopt},
        {"-1-02-03-04-05-06", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMacAddress::Parse(c.text), c.expected) << "'" << c.text << "'";
    EXPECT_EQ(CMacAddress::Parse(mac.Format()), mac) << "round trip";
}

}  // namespace
