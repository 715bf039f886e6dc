/*
 * Builds the reply byte strings for diag requests. Each builder returns a new vector, zero-filled
 * to its reply size, with fixed prefix bytes placed before the variable fields are set.
 * BuildRejection chooses between a NAK refusal and an error reply that echoes the start of the
 * request.
 */
#include "sim/diag_reply.h"

#include "common/byte_order.h"
#include "sim/diag_request.h"

#include <algorithm>

namespace sim {

namespace {

// Handshake reply fields the tool reads.
constexpr size_t HS_MARKER = 3;
constexpr size_t HS_STATUS = 9;
constexpr size_t HS_DOWNLOADER = 14;
constexpr size_t HS_OFFLINE = 15;
static_assert(HS_OFFLINE < DIAG_HANDSHAKE_SIZE);

// The size must be at least the prefix length; the bytes after the prefix stay zero.
Bytes WithPrefix(std::initializer_list<uint8_t> prefix, size_t size)
{
    Bytes reply(size, 0);
    std::copy(prefix.begin(), prefix.end(), reply.begin());
    return reply;
}

}  // namespace

Bytes BuildHandshakeReply(const uint8_t* request, uint8_t status, bool inDownloader, bool offline)
{
    Bytes reply(DIAG_HANDSHAKE_SIZE, 0);
    reply[0] = 0x26;
    // Four request bytes from offset 3 are echoed at the same offset, so `request` needs at least
    // 7 bytes.
    std::copy_n(request + HS_MARKER, 4, reply.begin() + HS_MARKER);
    reply[HS_STATUS] = status;
    reply[HS_DOWNLOADER] = inDownloader ? 1 : 0;
    reply[HS_OFFLINE] = offline ? 1 : 0;
    return reply;
}

Bytes BuildBoardVersionReply(const std::string& version)
{
    Bytes reply = WithPrefix({0x4B, 0xC9, 0x03, 0xFF}, DIAG_BOARD_VERSION_REPLY);
    // A text longer than the field is cut; a shorter one leaves the rest of the field zero.
    std::copy_n(version.begin(), std::min(version.size(), DIAG_BOARD_VERSION_FIELD), reply.begin() + 4);
    return reply;
}

Bytes BuildIsoVersionReply(const std::string* version)
{
    Bytes reply = WithPrefix({0x4B, 0xC9, 0x24, 0xFF}, DIAG_ISO_VERSION_REPLY);
    // With no version, byte 4 is 1 and no text follows; with a version, byte 4 stays 0 and the
    // text starts at offset 5.
    if (version == nullptr) {
        reply[4] = 1;
        return reply;
    }
    std::copy_n(version->begin(), std::min(version->size(), DIAG_ISO_VERSION_FIELD), reply.begin() + 5);
    return reply;
}

Bytes BuildNvReply(bool restore, uint8_t failureCode)
{
    Bytes reply = WithPrefix({0x4B, 0xC8, 0x1E, 0xFF}, DIAG_NV_REPLY);
    reply[4] = restore ? 1 : 0;
    // The flag follows the code: code 0 gives 0, any other code gives 1.
    reply[5] = failureCode != 0 ? 1 : 0;
    reply[6] = failureCode;
    return reply;
}

Bytes BuildNvRestoreStatusReply(uint8_t backupExists, uint8_t status)
{
    Bytes reply = WithPrefix({0x4B, 0xC9, 0x21, 0xFF}, DIAG_NV_STATUS_REPLY);
    reply[5] = backupExists;
    reply[6] = status;
    return reply;
}

Bytes BuildEchoReply(const uint8_t* request, size_t length) { return Bytes(request, request + length); }

Bytes BuildSingleByteReply(uint8_t byte) { return Bytes{byte}; }

Bytes BuildWriteAck(uint32_t address)
{
    Bytes reply(5);
    reply[0] = DIAG_REPLY_ACK;
    // The address follows the ack, most significant byte first: 0x00100000 becomes 00 10 00 00.
    WriteBe32(reply.data() + 1, address);
    return reply;
}

Bytes BuildRefusal(const uint8_t* request, size_t length)
{
    Bytes reply(3, 0);
    reply[0] = DIAG_REPLY_NAK;
    // At most two request bytes are echoed; a one-byte request leaves the third reply byte 0.
    std::copy_n(request, std::min<size_t>(length, 2), reply.begin() + 1);
    return reply;
}

Bytes BuildErrorReply(uint8_t code, const uint8_t* request, size_t length)
{
    const size_t echoed = std::min(length, DIAG_ERROR_ECHO);
    Bytes reply(1 + echoed);
    reply[0] = code;
    std::copy_n(request, echoed, reply.begin() + 1);
    return reply;
}

Bytes BuildRejection(uint8_t code, const uint8_t* request, size_t length)
{
    return code == DIAG_REPLY_NAK ? BuildRefusal(request, length) : BuildErrorReply(code, request, length);
}

}  // namespace sim
