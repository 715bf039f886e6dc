/*
 * Reads and writes the router transfer's 40-byte packets. Parsing matches the 29 kind-text bytes
 * against a table of three kinds, then reads the value at offset 30 and checks the last six bytes
 * for zeros. Building starts from a zero packet with the 0xFF marker.
 */
#include "sim/download_packet.h"

#include "common/byte_order.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace sim {

namespace {

constexpr size_t KIND_TEXT_SIZE = 29;
constexpr size_t VALUE_OFFSET = 30;
constexpr size_t TAIL_OFFSET = 34;
static_assert(1 + KIND_TEXT_SIZE == VALUE_OFFSET && VALUE_OFFSET + 4 == TAIL_OFFSET &&
              TAIL_OFFSET + 6 == DOWNLOAD_PACKET_SIZE);

// Each text is exactly 29 characters; its terminating NUL is neither compared nor copied.
constexpr std::array<std::pair<SimCommand, const char*>, 3> kKinds = {{
    {SimCommand::RutBegin, "Zorvik RUT Begin Download Pkt"},
    {SimCommand::FwtBegin, "Zorvik FWT Begin Download Pkt"},
    {SimCommand::FwtForce, "Zorvik FWT Force Download Pkt"},
}};

}  // namespace

DownloadParse ParseDownloadPacket(const uint8_t* payload, size_t length, CDownloadPacket* out)
{
    if (length != DOWNLOAD_PACKET_SIZE)
        return DownloadParse::WrongLength;
    for (const auto& [command, text] : kKinds) {
        if (std::memcmp(payload + 1, text, KIND_TEXT_SIZE) == 0) {
            out->m_command = command;
            out->m_nValue = ReadLe32(payload + VALUE_OFFSET);
            // A nonzero tail does not fail the parse; it is only reported through m_bTailZero.
            out->m_bTailZero = std::all_of(payload + TAIL_OFFSET, payload + DOWNLOAD_PACKET_SIZE,
                                           [](uint8_t b) { return b == 0; });
            return DownloadParse::Ok;
        }
    }
    return DownloadParse::UnknownKind;
}

Bytes BuildRouterResultPacket(int32_t result)
{
    Bytes p(DOWNLOAD_PACKET_SIZE, 0);
    p[0] = DOWNLOAD_PACKET_MARKER;
    WriteLe32(p.data() + VALUE_OFFSET, static_cast<uint32_t>(result));
    return p;
}

Bytes BuildDownloadPacket(SimCommand kind, uint32_t value)
{
    Bytes p(DOWNLOAD_PACKET_SIZE, 0);
    p[0] = DOWNLOAD_PACKET_MARKER;
    // A kind missing from the table leaves the text bytes zero.
    for (const auto& [command, text] : kKinds)
        if (command == kind)
            std::memcpy(p.data() + 1, text, KIND_TEXT_SIZE);
    WriteLe32(p.data() + VALUE_OFFSET, value);
    return p;
}

}  // namespace sim
