#include "diag/diag_write_block.h"

#include "common/byte_order.h"
#include "common/crc16.h"
#include "common/hdlc.h"
#include "transport/response_queue.h"

#include <algorithm>

// The bound above, from its parts; and every shorter block's bound is lower.
static_assert(DIAG_WRITE_FRAME_MAX == 1 + 1 + 2 * 4 + 2 + 2 * DIAG_WRITE_BLOCK + 2 * 2 + 1);
static_assert(18 + 2 * (DIAG_WRITE_BLOCK - 1) < DIAG_WRITE_FRAME_MAX);

uint32_t BuildDiagWriteFrame(uint8_t* out, uint32_t outSize, uint32_t address, const uint8_t* data, uint32_t length)
{
    if (length > DIAG_WRITE_BLOCK || outSize < DIAG_WRITE_FRAME_MAX)
        return 0;
    uint32_t position = 0;
    out[position++] = HDLC_FLAG;

    std::array<uint8_t, DIAG_WRITE_HEADER_SIZE> header{};
    header[0] = DIAG_WRITE_OPCODE;
    WriteBe32(&header[1], address);
    WriteBe16(&header[5], static_cast<uint16_t>(length));

    // Built in pieces, so the block goes in without being copied first.
    uint16_t crc = CRC16_INIT;
    HdlcEscapeAppend(out, &position, header.data(), DIAG_WRITE_HEADER_SIZE, &crc);
    HdlcEscapeAppend(out, &position, data, length, &crc);
    crc = static_cast<uint16_t>(~crc);
    const std::array<uint8_t, 2> fcs = {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
    uint16_t unused = 0;
    HdlcEscapeAppend(out, &position, fcs.data(), 2, &unused);
    out[position++] = HDLC_FLAG;
    return position;
}

DiagWriteAckPrefix BuildDiagWriteAckPrefix(uint32_t address)
{
    DiagWriteAckPrefix prefix{};
    prefix[0] = DIAG_REPLY_ACK;
    WriteBe32(&prefix[1], address);
    return prefix;
}

DiagWriteReply ClassifyDiagWriteReply(uint32_t address, const uint8_t* reply, uint32_t length)
{
    if (length >= 1 && reply[0] == DIAG_REPLY_NAK)
        return DiagWriteReply::Refused;
    // The queue's filter also lets through a frame that is only the beginning
    // of the acknowledgement (a late lone 02 of an unlock or a reset): that
    // acknowledges nothing, and taking it would count a block as written that
    // the module may have refused. Only all 5 bytes accept it.
    const DiagWriteAckPrefix ack = BuildDiagWriteAckPrefix(address);
    if (length == DIAG_WRITE_REPLY_SIZE && std::equal(ack.begin(), ack.end(), reply))
        return DiagWriteReply::Acknowledged;
    return DiagWriteReply::Incomplete;
}
