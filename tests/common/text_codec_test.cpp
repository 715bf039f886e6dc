/*
 * Checks conversion between UTF-8 and a named codeset in both directions, and the escaping of raw
 * bytes for a log line. Anything the source does not encode validly, or the target cannot
 * represent, becomes one '?' per character or byte.
 */
#include "common/text_codec.h"

#include <gtest/gtest.h>

namespace {

// One conversion case: its name, input bytes, the other codeset, and the exact bytes expected.
struct CodecCase {
    const char* name;
    std::string input;
    const char* codeset;
    std::string expected;
};

// Names the failing case in gtest output instead of dumping its raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class ConvertUtf8ToCases : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ConvertUtf8ToCases, Converts)
{
    EXPECT_EQ(ConvertUtf8To(GetParam().input, GetParam().codeset), GetParam().expected);
}

// ANSI_X3.4-1968 is the standard name of ASCII.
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

class ConvertToUtf8FromCases : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ConvertToUtf8FromCases, Converts)
{
    EXPECT_EQ(ConvertToUtf8From(GetParam().input, GetParam().codeset), GetParam().expected);
}

// This direction also checks input in every codeset, UTF-8 included.
INSTANTIATE_TEST_SUITE_P(
    Codesets, ConvertToUtf8FromCases,
    ::testing::Values(CodecCase{"ascii", "V1.0.0.5", "ANSI_X3.4-1968", "V1.0.0.5"},
                      // Bytes the codeset does not define become one '?' each.
                      CodecCase{"high_bytes_in_ascii", "V1\xE9\xFF", "ANSI_X3.4-1968", "V1??"},
                      CodecCase{"latin1", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
                      CodecCase{"gb18030", "\xB1\xB8", "GB18030", "\xE5\xA4\x87"},
                      CodecCase{"gb18030_cut_short", "a\xB1", "GB18030", "a?"},
                      CodecCase{"utf8_checked", "\xE5\xA4\x87\xFF", "UTF-8", "\xE5\xA4\x87?"}),
    [](const auto& row) { return std::string(row.param.name); });

// A file name's bytes in a log line: nothing can end the line or become '?'.
TEST(EscapeForLogLine, KeepsPrintableCharactersAndEscapesTheRest)
{
    // The cases include a line break, other control characters, DEL, NUL, the C1 controls, bytes
    // that are not valid UTF-8 and the backslash itself. Each such byte becomes \x and two
    // upper-case hex digits. Valid printable characters beyond ASCII are kept.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain path", "/opt/kyx/app.bin", "/opt/kyx/app.bin"},
        {"percent signs kept", "50%s%n.bin", "50%s%n.bin"},
        {"line ends", "a\r\nb.bin", "a\\x0D\\x0Ab.bin"},
        {"tab, escape and DEL", std::string("\t\x1B[2J\x7F"), "\\x09\\x1B[2J\\x7F"},
        {"NUL byte", std::string("a\0b", 3), "a\\x00b"},
        {"C1 control U+0085", "a\xC2\x85" "b", "a\\xC2\\x85b"},
        {"U+00A0 and CJK kept", "\xC2\xA0\xE5\xA4\x87", "\xC2\xA0\xE5\xA4\x87"},
        {"Latin-1 byte, no UTF-8", "caf\xE9.bin", "caf\\xE9.bin"},
        {"cut sequence at the end", "a\xE5\xA4", "a\\xE5\\xA4"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"backslash doubled", "a\\x41", "a\\\\x41"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForLogLine(c.input), c.expected) << c.name;
}

}  // namespace
