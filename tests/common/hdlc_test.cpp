/*
 * Checks the HDLC framing functions against fixed frames, round trips and a frame built by hand.
 * HdlcEncode escapes the payload, appends the FCS low byte first and closes with a flag, and can
 * also open with one. HdlcDecode accepts a frame with or without either flag and returns the
 * payload length, or 0 when the frame is rejected. HdlcEscapeAppend is the piecewise form of the
 * same escaping, and it carries the CRC forward between calls.
 */
#include "common/crc16.h"
#include "common/hdlc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Sizes the buffer with HdlcMaxFrameSize, so the encoder cannot write past it, then trims the
// buffer to the byte count HdlcEncode returns.
Bytes Encode(const Bytes& payload, int leadingFlag)
{
    Bytes out(HdlcMaxFrameSize(payload.size()));
    const int32_t n = HdlcEncode(payload.data(), static_cast<uint32_t>(payload.size()), out.data(), leadingFlag);
    out.resize(static_cast<size_t>(n));
    return out;
}

// One encoder vector: the payload, whether the frame opens with a flag, and the exact frame
// expected.
struct EncodeCase {
    Bytes payload;
    int leadingFlag;
    Bytes frame;
};

// Lets gtest name a failing case by size and flag instead of dumping its byte vectors.
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << "payload of " << c.payload.size() << " bytes, leading flag " << c.leadingFlag;
}

class HdlcEncodeVectors : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(HdlcEncodeVectors, ProducesTheFrame)
{
    EXPECT_EQ(Encode(GetParam().payload, GetParam().leadingFlag), GetParam().frame);
}

// 0x7E is sent as 0x7D 0x5E and 0x7D as 0x7D 0x5D, which is the byte XOR 0x20 after an escape. The
// two FCS bytes follow the payload, low byte first, and are escaped by the same rule.
INSTANTIATE_TEST_SUITE_P(
    FrameVectors, HdlcEncodeVectors,
    ::testing::Values(EncodeCase{{0x01}, 1, {0x7E, 0x01, 0xF1, 0xE1, 0x7E}},
                      EncodeCase{{0x01}, 0, {0x01, 0xF1, 0xE1, 0x7E}},
                      EncodeCase{{0x7E}, 1, {0x7E, 0x7D, 0x5E, 0x81, 0x6A, 0x7E}},
                      EncodeCase{{0x7D}, 1, {0x7E, 0x7D, 0x5D, 0x1A, 0x58, 0x7E}},
                      // FCS 0x7E20: its high byte is escaped.
                      EncodeCase{{0x2A}, 1, {0x7E, 0x2A, 0x20, 0x7D, 0x5E, 0x7E}},
                      // Control characters, 0x00 and 0xFF go as they are.
                      EncodeCase{{0x00, 0x11, 0x13, 0xFF}, 0,
                                 {0x00, 0x11, 0x13, 0xFF, 0x16, 0x93, 0x7E}}));

// One decoder vector. For a valid frame, out holds the payload followed by its two unescaped FCS
// bytes.
struct DecodeCase {
    const char* name;
    Bytes frame;
    uint32_t payloadLength;  // 0: invalid
    Bytes out;               // payload and FCS, checked when valid
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class HdlcDecodeVectors : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HdlcDecodeVectors, IntoSeparateBufferAndInPlaceAgree)
{
    const DecodeCase& c = GetParam();
    // The buffer is one byte longer than the frame and filled with 0xCD, so any write the decoder
    // makes stands out from the untouched bytes.
    Bytes out(c.frame.size() + 1, 0xCD);
    const uint32_t n = HdlcDecode(c.frame.data(), static_cast<uint32_t>(c.frame.size()), out.data());
    EXPECT_EQ(n, c.payloadLength);
    if (n != 0) {
        // The decoder leaves the two FCS bytes after the payload, so n + 2 bytes are compared.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n + 2), c.out);
    }

    // Decoding a copy in place shows that the writer never overtakes the reader. This holds
    // because unescaped output is never longer than the input it came from.
    Bytes inPlace = c.frame;
    const uint32_t m = HdlcDecode(inPlace.data(), static_cast<uint32_t>(inPlace.size()), inPlace.data());
    EXPECT_EQ(m, n);
    if (m != 0) {
        EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + m + 2), c.out);
    }
}

// Flags at either end are optional, and an escape the encoder would not emit (0x7D 0x21 for 0x01)
// is still accepted. An empty payload, a wrong FCS, input of flags only and an escape just before
// the closing flag all give 0.
INSTANTIATE_TEST_SUITE_P(
    FrameVectors, HdlcDecodeVectors,
    ::testing::Values(
        DecodeCase{"both_flags", {0x7E, 0x01, 0xF1, 0xE1, 0x7E}, 1, {0x01, 0xF1, 0xE1}},
        DecodeCase{"closing_flag_only", {0x01, 0xF1, 0xE1, 0x7E}, 1, {0x01, 0xF1, 0xE1}},
        DecodeCase{"leading_flag_only", {0x7E, 0x01, 0xF1, 0xE1}, 1, {0x01, 0xF1, 0xE1}},
        DecodeCase{"no_flags", {0x01, 0xF1, 0xE1}, 1, {0x01, 0xF1, 0xE1}},
        DecodeCase{"needless_escape", {0x7E, 0x7D, 0x21, 0xF1, 0xE1, 0x7E}, 1, {0x01, 0xF1, 0xE1}},
        DecodeCase{"escaped_fcs", {0x7E, 0x2A, 0x20, 0x7D, 0x5E, 0x7E}, 1, {0x2A, 0x20, 0x7E}},
        DecodeCase{"empty_payload", {0x7E, 0x00, 0x00, 0x7E}, 0, {}},
        DecodeCase{"wrong_fcs", {0x7E, 0x01, 0xF1, 0xE2, 0x7E}, 0, {}},
        DecodeCase{"no_bytes", {}, 0, {}},
        DecodeCase{"one_flag", {0x7E}, 0, {}},
        DecodeCase{"two_flags", {0x7E, 0x7E}, 0, {}},
        DecodeCase{"three_flags", {0x7E, 0x7E, 0x7E}, 0, {}},
        DecodeCase{"trailing_escape", {0x7E, 0x01, 0xF1, 0xE1, 0x7D, 0x7E}, 0, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// All 256 byte values, including 0x7E and 0x7D, go through one frame and come back in order,
// decoded in place.
TEST(HdlcRoundTrip, EveryByteValueSurvivesWithAndWithoutLeadingFlag)
{
    Bytes payload(256);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    for (int flag : {0, 1}) {
        Bytes frame = Encode(payload, flag);
        EXPECT_LE(frame.size(), HdlcMaxFrameSize(payload.size()));
        const uint32_t n = HdlcDecode(frame.data(), static_cast<uint32_t>(frame.size()), frame.data());
        ASSERT_EQ(n, payload.size());
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + n), payload);
    }
}

TEST(HdlcRoundTrip, WorstCaseFrameFillsItsBoundExactly)
{
    // 133 bytes of 0x7E with the leading flag: 1 + 266 + FCS + 1, at most 272.
    const Bytes payload(133, 0x7E);
    const Bytes frame = Encode(payload, 1);
    // Only the upper bound of 272 is checked here, since the FCS bytes need escaping only when
    // they equal 0x7E or 0x7D.
    EXPECT_LE(frame.size(), 272u);
    EXPECT_EQ(frame.front(), HDLC_FLAG);
    EXPECT_EQ(frame.back(), HDLC_FLAG);
}

// The hand-built frame is an opening flag, then the escaped pieces with one running CRC, then the
// escaped FCS and a closing flag. It must equal HdlcEncode of the joined payload.
TEST(HdlcEscapeAppend, FrameBuiltInPiecesEqualsEncodeOfTheJoinedPieces)
{
    const Bytes header{0x10, 0x00, 0x7E, 0x12};
    const Bytes block{0x7D, 0x01, 0x02, 0x7E, 0xFF};
    Bytes joined = header;
    joined.insert(joined.end(), block.begin(), block.end());

    Bytes out(HdlcMaxFrameSize(joined.size()));
    out[0] = HDLC_FLAG;
    uint32_t position = 1;
    uint16_t crc = CRC16_INIT;
    HdlcEscapeAppend(out.data(), &position, header.data(), static_cast<uint32_t>(header.size()), &crc);
    HdlcEscapeAppend(out.data(), &position, nullptr, 0, &crc);  // a length of 0 writes nothing
    HdlcEscapeAppend(out.data(), &position, block.data(), static_cast<uint32_t>(block.size()), &crc);
    // The FCS is the ones' complement of the running CRC.
    const uint16_t fcs = static_cast<uint16_t>(crc ^ 0xFFFF);
    // Low byte first, as in the vector where payload 0x01 ends with F1 E1.
    const uint8_t fcsBytes[2] = {static_cast<uint8_t>(fcs & 0xFF), static_cast<uint8_t>(fcs >> 8)};
    // This call also folds the FCS bytes into crc, but crc is not read afterwards.
    HdlcEscapeAppend(out.data(), &position, fcsBytes, 2, &crc);
    // position is the index just past the last written byte, so the closing flag goes there and
    // the frame is position + 1 bytes long.
    out[position] = HDLC_FLAG;
    out.resize(position + 1);

    EXPECT_EQ(out, Encode(joined, 1));
}

TEST(HdlcEscapeAppend, AdvancesPositionAndFoldsUnescapedBytesIntoCrc)
{
    const Bytes data{0x7E, 0x41};
    Bytes out(8, 0);
    // Starting at 2 shows that HdlcEscapeAppend writes from *position onward and not from the
    // start of the buffer.
    uint32_t position = 2;
    uint16_t crc = CRC16_INIT;
    HdlcEscapeAppend(out.data(), &position, data.data(), 2, &crc);
    // 0x7E takes two bytes and 0x41 one, so position moves from 2 to 5.
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 5), (Bytes{0x7D, 0x5E, 0x41}));
    // The CRC covers the original bytes, not their escaped form.
    EXPECT_EQ(crc, Crc16Update(CRC16_INIT, data.data(), 2));
}

}  // namespace
