// The router's download packet and result packet as the tool builds and
// accepts them.

#include "transport/download_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pairs a packet kind with the 29-character text its packet carries and the line logged when that
// packet is sent.
struct KindRow {
    int kind;
    const char* text;
    const char* logLine;
};

const KindRow kKinds[] = {
    {DOWNLOAD_PKT_RUT_BEGIN, "Zorvik RUT Begin Download Pkt", "Sending RUT Begin Pkt"},
    {DOWNLOAD_PKT_FWT_BEGIN, "Zorvik FWT Begin Download Pkt", "Sending FWT Begin Pkt"},
    {DOWNLOAD_PKT_FWT_FORCE, "Zorvik FWT Force Download Pkt", "Sending FWT Force Pkt"},
};

TEST(DownloadPacket, EachKindHasItsTwentyNineCharacterTextAndLogLine)
{
    for (const KindRow& row : kKinds) {
        EXPECT_EQ(std::strlen(row.text), 29u);
        // The text is compared as exactly DOWNLOAD_PACKET_KIND_TEXT_SIZE bytes, so it need not end
        // in a zero byte, and it matches the 29-character row only if that size is 29.
        EXPECT_EQ(std::string(DownloadPacketKindText(row.kind), DOWNLOAD_PACKET_KIND_TEXT_SIZE), row.text);
        EXPECT_STREQ(DownloadPacketLogLine(row.kind), row.logLine);
    }
}

TEST(DownloadPacket, LayoutIsMarkerTextLittleEndianValueAndSixZeroBytes)
{
    // Zero, all ones and a value with four distinct bytes make a swapped, dropped or sign-extended
    // byte show up.
    const uint32_t values[] = {0, 147448, 0x12345678, 0xFFFFFFFF};
    for (const KindRow& row : kKinds) {
        for (const uint32_t value : values) {
            const DownloadPacket packet = BuildDownloadPacket(row.kind, value);
            std::vector<uint8_t> expected = {0xFF};
            expected.insert(expected.end(), row.text, row.text + 29);
            // Lowest byte first, so 0x12345678 adds 78 56 34 12.
            for (int shift = 0; shift < 32; shift += 8)
                expected.push_back(static_cast<uint8_t>(value >> shift));
            expected.insert(expected.end(), 6, 0x00);
            // One marker byte, 29 text bytes, 4 value bytes and 6 zero bytes give 40.
            ASSERT_EQ(expected.size(), 40u);
            EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.end()), expected) << row.text << " " << value;
        }
    }
}

TEST(DownloadPacket, ResultPacketIsAcceptedOnlyAtFortyBytesWithFirstByteFF)
{
    struct Case {
        uint32_t length;
        uint8_t first;
        bool accepted;
    };
    // Only the 40-byte, FF row is accepted: 39, 41, 1 and 512 check the length on both sides, and
    // FE and 00 check the marker.
    const Case cases[] = {
        {40, 0xFF, true}, {39, 0xFF, false}, {41, 0xFF, false}, {40, 0xFE, false},
        {40, 0x00, false}, {1, 0xFF, false}, {512, 0xFF, false},
    };
    for (const Case& c : cases) {
        // Exactly as long as the frame, so a read beyond it would be reported.
        std::vector<uint8_t> payload(c.length, 0x00);
        payload[0] = c.first;
        EXPECT_EQ(IsRouterResultPacket(payload.data(), c.length), c.accepted) << c.length << " " << int{c.first};
    }
}

TEST(DownloadPacket, ResultIsTheSignedLittleEndianValueAtBytesThirtyToThirtyThree)
{
    struct Case {
        uint8_t bytes[4];
        int32_t value;
    };
    const Case cases[] = {
        {{4, 0, 0, 0}, 4},
        {{3, 0, 0, 0}, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x04, 0x03, 0x02, 0x01}, 0x01020304},
    };
    for (const Case& c : cases) {
        // Every other byte is something else, and is not read.
        std::vector<uint8_t> payload(40, 0xAA);
        payload[0] = 0xFF;
        // Offset 30 is the first byte after the marker and the 29 text bytes.
        std::memcpy(&payload[30], c.bytes, 4);
        // The value is read as signed, so FF FF FF FF gives -1.
        EXPECT_EQ(RouterResultValue(payload.data()), c.value);
    }
}

}  // namespace
