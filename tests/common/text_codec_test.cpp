#include "common/text_codec.h"

#include <gtest/gtest.h>

namespace {

struct CodecCase {
    const char* name;
    std::string input;
    const char* codeset;
    std::string expected;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class ConvertUtf8ToCases : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ConvertUtf8ToCases, Converts)
{
    EXPECT_EQ(ConvertUtf8To(GetParam().input, GetParam().codeset), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codesets, ConvertUtf8ToCases,
    ::testing::Values(
        CodecCase{"ascii_to_ascii", "Download successfully\r\n", "ANSI_X3.4-1968", "Download successfully\r\n"},
        // Each character the codeset lacks becomes one '?'.
        CodecCase{"chinese_to_ascii", "NV \xE5\xA4\x87\xE4\xBB\xBD ok", "ANSI_X3.4-1968", "NV ?? ok"},
        CodecCase{"chinese_to_gb18030", "\xE5\xA4\x87", "GB18030", "\xB1\xB8"},
        CodecCase{"latin1", "caf\xC3\xA9", "ISO-8859-1", "caf\xE9"},
        CodecCase{"utf8_kept", "\xE5\xA4\x87", "UTF-8", "\xE5\xA4\x87"},
        CodecCase{"invalid_utf8_to_utf8", "a\xFF" "b\xC3", "UTF-8", "a?b?"},
        CodecCase{"invalid_utf8_to_ascii", "a\xFF" "b", "ANSI_X3.4-1968", "a?b"},
        CodecCase{"overlong_rejected", "\xC0\xAF", "UTF-8", "??"}),
    [](const auto& row) { return std::string(row.param.name); });

struct DecodeCase {
    const char* name;
    std::string input;
    const char* codeset;
    std::string expected;
};

class ConvertToUtf8FromCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ConvertToUtf8FromCases, Converts)
{
    EXPECT_EQ(ConvertToUtf8From(GetParam().input, GetParam().codeset), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codesets, ConvertToUtf8FromCases,
    ::testing::Values(
        DecodeCase{"ascii", "3.1.2.108", "ANSI_X3.4-1968", "3.1.2.108"},
        DecodeCase{"high_byte_in_ascii", "v\xE9", "ANSI_X3.4-1968", "v?"},
        DecodeCase{"latin1", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
        DecodeCase{"gb18030", "\xB1\xB8", "GB18030", "\xE5\xA4\x87"},
        // A two-byte character cut short by the end of the text.
        DecodeCase{"gb18030_cut", "a\xB1", "GB18030", "a?"},
        DecodeCase{"utf8_kept", "\xE5\xA4\x87", "UTF-8", "\xE5\xA4\x87"},
        DecodeCase{"invalid_utf8", "a\xFF", "UTF-8", "a?"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
