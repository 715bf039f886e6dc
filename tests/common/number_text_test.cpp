/*
 * Checks the number parsers. ParseNumber reads decimal, or hex after 0x or 0X, up to an inclusive
 * maximum. ParseSignedNumber also accepts one leading minus within given bounds. ParseHexBytes
 * fills a fixed array from exactly two hex digits per byte and leaves the array unchanged on
 * failure.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(ParseNumber, DecimalOrHexadecimalAfter0xAndNothingElse)
{
    struct Case {
        const char* text;
        uint64_t max;
        std::optional<uint64_t> expected;
    };
    // Any character outside the digits of the chosen base fails, so signs, spaces, exponents,
    // separators and other prefixes all give nullopt.
    const Case cases[] = {
        {"100", UINT64_MAX, 100},
        {"0100", UINT64_MAX, 100},  // a leading zero is no octal prefix
        {"08", UINT64_MAX, 8},
        {"0", UINT64_MAX, 0},
        {"0x64", UINT64_MAX, 100},
        {"0X64", UINT64_MAX, 100},
        {"0x0064", UINT64_MAX, 100},
        {"0xffffffffffffffff", UINT64_MAX, UINT64_MAX},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"255", 255, 255},
        {"256", 255, std::nullopt},
        {"0x100", 255, std::nullopt},
        {"", UINT64_MAX, std::nullopt},
        {"0x", UINT64_MAX, std::nullopt},
        {"+100", UINT64_MAX, std::nullopt},
        {"-100", UINT64_MAX, std::nullopt},
        {"0x-1", UINT64_MAX, std::nullopt},
        {"0x+1", UINT64_MAX, std::nullopt},
        {" 100", UINT64_MAX, std::nullopt},
        {"100 ", UINT64_MAX, std::nullopt},
        {"1e3", UINT64_MAX, std::nullopt},
        {"0x1G", UINT64_MAX, std::nullopt},
        {"0b101", UINT64_MAX, std::nullopt},
        {"1,5", UINT64_MAX, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseNumber(c.text, c.max), c.expected) << "'" << c.text << "'";
}

TEST(ParseSignedNumber, TakesOneMinusInFrontOfANumber)
{
    struct Case {
        const char* text;
        std::optional<int64_t> expected;
    };
    // The INT32 bounds are inclusive on both sides. A minus sign followed by nothing, by a space
    // or by a second sign fails.
    const Case cases[] = {
        {"-3", -3},          {"3", 3},           {"-0x10", -16},     {"0", 0},
        {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483649", std::nullopt},
        {"2147483648", std::nullopt}, {"--3", std::nullopt}, {"+3", std::nullopt}, {"-", std::nullopt},
        {"", std::nullopt},  {"- 3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSignedNumber(c.text, INT32_MIN, INT32_MAX), c.expected) << "'" << c.text << "'";
    // INT64_MIN is accepted although its magnitude, 2^63, is one more than INT64_MAX. The same
    // digits without the minus sign are rejected.
    EXPECT_EQ(ParseSignedNumber("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
    EXPECT_EQ(ParseSignedNumber("9223372036854775808", INT64_MIN, INT64_MAX), std::nullopt);
}

TEST(ParseHexBytes, ExactlyTwoDigitsPerByte)
{
    std::array<uint8_t, 4> bytes{};
    // Eight hex digits fill the four bytes in text order.
    EXPECT_TRUE(ParseHexBytes("040904b0", bytes));
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x04, 0x09, 0x04, 0xB0}));
    EXPECT_TRUE(ParseHexBytes("DEADbeef", bytes));
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));
    // The bad inputs include seven or nine digits, a prefix, a sign, a space and a non-hex digit.
    for (const char* bad : {"", "040904b", "040904b00", "0x0904b0", "-40904b0", "+40904b0", " 40904b0",
                            "040904g0", "04 904b0"}) {
        std::array<uint8_t, 4> out{1, 2, 3, 4};
        EXPECT_FALSE(ParseHexBytes(bad, out)) << "'" << bad << "'";
        // A failed parse leaves the array untouched, so no partial result is written.
        EXPECT_EQ(out, (std::array<uint8_t, 4>{1, 2, 3, 4})) << "unchanged after '" << bad << "'";
    }
}

}  // namespace
