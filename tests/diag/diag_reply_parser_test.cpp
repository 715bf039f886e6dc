// Reply classes and the length checks of the reply parsers. The fields and
// texts themselves are shown through the operations in diag_operations_test.

#include "common/byte_order.h"
#include "diag/diag_reply_parser.h"
#include "diag/diag_command.h"
#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <functional>

namespace diagtest {
namespace {

// Every possible first byte is checked against a table rebuilt here: 0x13 to 0x15 are final
// errors, 0x03 and 0x18 are refusals, and any other value is an answer. A byte that moves between
// classes fails with its value printed.
TEST(ClassifyDiagReply, EveryFirstByte)
{
    for (int b = 0; b < 256; ++b) {
        const DiagReplyClass expected = (b >= 0x13 && b <= 0x15) ? DiagReplyClass::FinalError
                                        : (b == 0x03 || b == 0x18) ? DiagReplyClass::Refusal
                                                                   : DiagReplyClass::Answer;
        EXPECT_EQ(ClassifyDiagReply(static_cast<uint8_t>(b)), expected) << b;
    }
    // The fill byte of m_resp reads as an answer.
    EXPECT_EQ(ClassifyDiagReply(DIAG_RESP_FILL), DiagReplyClass::Answer);
}

// The reply carries both a bad status and a bad format, so the order of the checks shows. Below 16
// bytes it is TooShort despite the wrong contents. At 16 bytes the format error wins over the
// status, and only after byte 7 is cleared does the status at byte 9 come through.
TEST(ParseHandShakeReply, ChecksLengthThenFormatThenStatus)
{
    Bytes reply(DIAG_RESP_SIZE, 0);
    reply[0] = 0x26;
    // The marker sits little-endian at offset 3. The last case passes a different expected marker,
    // which shows the comparison is made against the argument.
    WriteLe32(reply.data() + 3, DIAG_HANDSHAKE_MARKER);
    reply[9] = 4;      // a bad status
    reply[7] = 1;      // and a bad format
    // Every length from 0 to 15 is refused, which makes 16 bytes the shortest reply the parser
    // reads.
    for (uint32_t length = 0; length < 16; ++length)
        EXPECT_EQ(ParseHandShakeReply(reply.data(), length, DIAG_HANDSHAKE_MARKER).outcome, HandShakeOutcome::TooShort);
    EXPECT_EQ(ParseHandShakeReply(reply.data(), 16, DIAG_HANDSHAKE_MARKER).outcome, HandShakeOutcome::FormatError);
    reply[7] = 0;
    const CHandShakeReply status = ParseHandShakeReply(reply.data(), 16, DIAG_HANDSHAKE_MARKER);
    EXPECT_EQ(status.outcome, HandShakeOutcome::StatusError);
    EXPECT_EQ(status.nStatus, 4);
    reply[9] = 0;
    // With these two bytes set, the expectations below fix bInDownloader at 1 and bOffline at 0.
    reply[14] = 1;
    reply[15] = 0xFF;
    // DIAG_RESP_SIZE is passed rather than 16, so a reply longer than the minimum is still
    // accepted.
    const CHandShakeReply accepted = ParseHandShakeReply(reply.data(), DIAG_RESP_SIZE, DIAG_HANDSHAKE_MARKER);
    EXPECT_EQ(accepted.outcome, HandShakeOutcome::Accepted);
    EXPECT_EQ(accepted.bInDownloader, 1);
    EXPECT_EQ(accepted.bOffline, 0);
    // The marker of another tool is a format error.
    EXPECT_EQ(ParseHandShakeReply(reply.data(), 16, DIAG_HANDSHAKE_MARKER + 1).outcome, HandShakeOutcome::FormatError);
}

// Each parser accepts only its exact reply size. One byte less, one byte more and a zero length
// all give no value, even though the buffer itself is DIAG_RESP_SIZE bytes long.
TEST(ParseReplies, OnlyTheExactLength)
{
    struct Row {
        const char* name;
        uint32_t size;
        std::function<bool(const uint8_t*, uint32_t)> parses;
    };
    const Row rows[] = {
        {"board version", 66, [](const uint8_t* p, uint32_t n) { return ParseBoardVersionReply(p, n).has_value(); }},
        {"dashboard version", 260, [](const uint8_t* p, uint32_t n) { return ParseIsoVersionReply(p, n).has_value(); }},
        {"NV backup or restore", 8,
         [](const uint8_t* p, uint32_t n) { return ParseNvBackupRestoreReply(p, n).has_value(); }},
        {"NV restore status", 36,
         [](const uint8_t* p, uint32_t n) { return ParseNvRestoreStatusReply(p, n).has_value(); }},
    };
    // The 0x31 fill gives every field non-zero contents, so a refusal can only come from the
    // length.
    const Bytes reply(DIAG_RESP_SIZE, 0x31);
    for (const Row& row : rows) {
        EXPECT_TRUE(row.parses(reply.data(), row.size)) << row.name;
        EXPECT_FALSE(row.parses(reply.data(), row.size - 1)) << row.name;
        EXPECT_FALSE(row.parses(reply.data(), row.size + 1)) << row.name;
        EXPECT_FALSE(row.parses(reply.data(), 0)) << row.name;
    }
}

// Extraction stops at the first 0x00, 0x0A, 0x0D or 0xFF and never takes more than max bytes. For
// example, "abcd" with max 3 gives "abc", and a leading 0x00 gives an empty string.
TEST(ExtractVersionText, StopsAtTheFirstStopByteOrTheLimit)
{
    struct Row {
        Bytes field;
        size_t max;
        std::string text;
    };
    const Row rows[] = {
        {B({'1', '.', '2', 0x00, '3'}), 31, "1.2"},
        {B({'1', 0x0A, '3'}), 31, "1"},
        {B({'1', 0x0D, '3'}), 31, "1"},
        {B({'1', 0xFF, '3'}), 31, "1"},
        {B({0x00, '3'}), 31, ""},
        {B({'a', 'b', 'c', 'd'}), 3, "abc"},
        {B({'a', 'b', 0x09, 0x7F, 0x80, 0xFE}), 31, "ab\x09\x7F\x80\xFE"},  // only 00 0A 0D FF stop it
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExtractVersionText(row.field.data(), row.field.size(), row.max), row.text);
}

// Only codes 1 to 4 have a text. Code 0 and codes 5 to 255 give a null pointer, which a caller has
// to check before printing.
TEST(NvFailureText, CodesOneToFourOnly)
{
    EXPECT_STREQ(NvFailureText(1), "单板状态不正确");
    EXPECT_STREQ(NvFailureText(2), "不存在有效的备份");
    EXPECT_STREQ(NvFailureText(3), "CRC校验失败");
    EXPECT_STREQ(NvFailureText(4), "NV操作失败");
    for (int code = 5; code < 256; ++code)
        EXPECT_EQ(NvFailureText(static_cast<uint8_t>(code)), nullptr) << code;
    EXPECT_EQ(NvFailureText(0), nullptr);
}

}  // namespace
}  // namespace diagtest
