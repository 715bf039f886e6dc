// The DIAG_Write block: its frame must be exactly the frame of opcode 0x0F,
// the big-endian address and length and the data, and stay within its bound
// for any block of up to 4096 bytes; only the whole acknowledgement of the
// block's own address accepts it.

#include "diag/diag_write_block.h"

#include "common/byte_order.h"
#include "common/crc16.h"
#include "common/hdlc.h"
#include "packages/package_writer.h"
#include "transport/framed_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes WritePayload(uint32_t address, const Bytes& data)
{
    Bytes payload(7 + data.size());
    payload[0] = 0x0F;
    WriteBe32(&payload[1], address);
    WriteBe16(&payload[5], static_cast<uint16_t>(data.size()));
    std::copy(data.begin(), data.end(), payload.begin() + 7);
    return payload;
}

Bytes Pack(uint32_t address, const Bytes& data)
{
    Bytes frame(DIAG_WRITE_FRAME_MAX);
    const uint32_t length = BuildDiagWriteFrame(frame.data(), static_cast<uint32_t>(frame.size()), address,
                                                data.data(), static_cast<uint32_t>(data.size()));
    frame.resize(length);
    return frame;
}

// The payload of a frame, decoded by the common frame code.
std::optional<Bytes> Decode(const Bytes& frame)
{
    Bytes out(frame.size());
    const uint32_t n = HdlcDecode(frame.data(), static_cast<uint32_t>(frame.size()), out.data());
    if (n == 0)
        return std::nullopt;
    out.resize(n);
    return out;
}

struct BlockCase {
    const char* name;
    uint32_t address;
    Bytes data;
};

std::vector<BlockCase> Blocks()
{
    Bytes escapes(300);
    for (size_t i = 0; i < escapes.size(); ++i)
        escapes[i] = (i % 3 == 0) ? 0x7E : (i % 3 == 1) ? 0x7D : static_cast<uint8_t>(i);
    return {
        {"one byte", 0x00100000, {0x7E}},
        {"flag and escape bytes, address to escape", 0x7E7D007E, escapes},
        {"length whose low byte is 0x7E", 0x00200000, MakeSeededData(0x017E, 5)},
        {"seeded, last block of a unit", 0x00400000, MakeSeededData(1000, 6)},
        {"one short of a full block", 0x7D7D7D7D, Bytes(4095, 0x7D)},
        {"full block", 0x00101000, MakeSeededData(4096, 7)},
        {"full block of flags", 0x7E7E7E7E, Bytes(4096, 0x7E)},
    };
}

TEST(DiagWriteFrame, DecodesToOpcodeBigEndianAddressAndLengthAndData)
{
    for (const BlockCase& block : Blocks()) {
        const Bytes frame = Pack(block.address, block.data);
        ASSERT_GE(frame.size(), 2u) << block.name;
        EXPECT_EQ(frame.front(), 0x7E) << block.name;
        EXPECT_EQ(frame.back(), 0x7E) << block.name;
        // No flag between the two: every 0x7E inside was escaped.
        EXPECT_EQ(std::count(frame.begin() + 1, frame.end() - 1, uint8_t{0x7E}), 0) << block.name;

        const std::optional<Bytes> payload = Decode(frame);
        ASSERT_TRUE(payload) << block.name;
        ASSERT_EQ(payload->size(), 7 + block.data.size()) << block.name;
        EXPECT_EQ((*payload)[0], 0x0F) << block.name;
        EXPECT_EQ(ReadBe32(&(*payload)[1]), block.address) << block.name;
        EXPECT_EQ(ReadBe16(&(*payload)[5]), block.data.size()) << block.name;
        EXPECT_EQ(Bytes(payload->begin() + 7, payload->end()), block.data) << block.name;

        // Byte for byte the frame the common code makes, with the leading flag.
        const Bytes expected = WritePayload(block.address, block.data);
        Bytes encoded(HdlcMaxFrameSize(expected.size()));
        encoded.resize(static_cast<size_t>(
            HdlcEncode(expected.data(), static_cast<uint32_t>(expected.size()), encoded.data(), 1)));
        EXPECT_EQ(frame, encoded) << block.name;

        // Within the bounds a reader of the frame may rely on.
        const size_t bound = block.data.size() == DIAG_WRITE_BLOCK ? 8209 : 18 + 2 * block.data.size();
        EXPECT_LE(frame.size(), bound) << block.name;
        EXPECT_LE(frame.size(), TX_BUFFER_SIZE) << block.name;
    }
}

// A 4096-byte block whose every data and address byte needs escaping, with a
// check sequence that needs it too: 1 + 1 + 8 + 2 + 8192 + 3 + 1 bytes. (The
// check sequence cannot have both bytes escaped here: data and address that
// differ only between 0x7E and 0x7D change the CRC by even-weight terms, which
// keep it off those values; 8209 is the bound, 8208 what such a block takes.)
TEST(DiagWriteFrame, FullBlockOfEscapedBytesFitsTheBound)
{
    Bytes data(DIAG_WRITE_BLOCK, 0x7E);
    const uint32_t address = 0x7E7E7D7D;
    // Vary the last 16 data bytes between 0x7E and 0x7D (both escaped) until
    // a byte of the check sequence needs escaping too.
    const auto escaped = [](uint8_t b) { return b == 0x7E || b == 0x7D; };
    std::optional<uint32_t> found;
    for (uint32_t pattern = 0; pattern < (1u << 16) && !found; ++pattern) {
        for (int bit = 0; bit < 16; ++bit)
            data[DIAG_WRITE_BLOCK - 16 + static_cast<size_t>(bit)] = (pattern >> bit) & 1 ? 0x7D : 0x7E;
        const Bytes payload = WritePayload(address, data);
        const uint16_t fcs = Crc16(payload.data(), static_cast<uint32_t>(payload.size()));
        if (escaped(static_cast<uint8_t>(fcs)) || escaped(static_cast<uint8_t>(fcs >> 8)))
            found = pattern;
    }
    ASSERT_TRUE(found);

    const Bytes frame = Pack(address, data);
    EXPECT_EQ(frame.size(), 8208u);
    EXPECT_LE(frame.size(), 8209u);
    EXPECT_LE(frame.size(), TX_BUFFER_SIZE);
    const std::optional<Bytes> payload = Decode(frame);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, WritePayload(address, data));
}

TEST(DiagWriteFrame, BlockLongerThan4096BytesOrBufferBelowTheBoundIsRefused)
{
    const Bytes data(DIAG_WRITE_BLOCK + 1, 0x11);
    Bytes out(DIAG_WRITE_FRAME_MAX + 100, 0xAA);
    EXPECT_EQ(BuildDiagWriteFrame(out.data(), static_cast<uint32_t>(out.size()), 0x1000, data.data(),
                                  DIAG_WRITE_BLOCK + 1),
              0u);
    EXPECT_EQ(BuildDiagWriteFrame(out.data(), DIAG_WRITE_FRAME_MAX - 1, 0x1000, data.data(), 1), 0u);
    EXPECT_EQ(out, Bytes(DIAG_WRITE_FRAME_MAX + 100, 0xAA)) << "nothing written";
    // The channel's transmit buffer holds the largest frame.
    EXPECT_LE(DIAG_WRITE_FRAME_MAX, TX_BUFFER_SIZE);
}

TEST(DiagWriteAck, PrefixIs02AndTheAddressBigEndian)
{
    const DiagWriteAckPrefix prefix = BuildDiagWriteAckPrefix(0x7E102030);
    EXPECT_EQ(Bytes(prefix.begin(), prefix.end()), (Bytes{0x02, 0x7E, 0x10, 0x20, 0x30}));
}

TEST(DiagWriteAck, OnlyTheWholeAcknowledgementOfTheBlocksAddressAcceptsIt)
{
    struct Case {
        const char* name;
        Bytes reply;  // as read: at most 5 bytes
        DiagWriteReply expected;
    };
    const uint32_t address = 0x00101000;
    const Case cases[] = {
        {"acknowledgement", {0x02, 0x00, 0x10, 0x10, 0x00}, DiagWriteReply::Acknowledged},
        {"refusal", {0x03, 0x0F, 0x00}, DiagWriteReply::Refused},
        {"refusal of one byte", {0x03}, DiagWriteReply::Refused},
        {"lone 02", {0x02}, DiagWriteReply::Incomplete},
        {"first bytes of the acknowledgement", {0x02, 0x00, 0x10}, DiagWriteReply::Incomplete},
        {"acknowledgement of another address", {0x02, 0x00, 0x10, 0x20, 0x00}, DiagWriteReply::Incomplete},
        {"another reply of 5 bytes", {0x0F, 0x00, 0x10, 0x10, 0x00}, DiagWriteReply::Incomplete},
        {"nothing", {}, DiagWriteReply::Incomplete},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyDiagWriteReply(address, c.reply.data(), static_cast<uint32_t>(c.reply.size())), c.expected)
            << c.name;
}

}  // namespace
