/*
 * Builds the router's 40-byte download packet from a fixed kind text and a little-endian value,
 * and reads the router's result packet. The kind texts and log lines share one table indexed by
 * kind.
 */
#include "transport/download_packet.h"

#include "common/byte_order.h"

#include <cstring>
#include <string_view>

namespace {

struct KindTexts {
    std::string_view text;
    const char* logLine;
};

constexpr KindTexts kKinds[] = {
    {"Zorvik RUT Begin Download Pkt", "Sending RUT Begin Pkt"},
    {"Zorvik FWT Begin Download Pkt", "Sending FWT Begin Pkt"},
    {"Zorvik FWT Force Download Pkt", "Sending FWT Force Pkt"},
};
static_assert(kKinds[0].text.size() == DOWNLOAD_PACKET_KIND_TEXT_SIZE);
static_assert(kKinds[1].text.size() == DOWNLOAD_PACKET_KIND_TEXT_SIZE);
static_assert(kKinds[2].text.size() == DOWNLOAD_PACKET_KIND_TEXT_SIZE);
// The kind text must end exactly where the value begins: one marker byte plus 29 text bytes puts
// the value at offset 30.
static_assert(1 + DOWNLOAD_PACKET_KIND_TEXT_SIZE == DOWNLOAD_PACKET_OFFSET_VALUE);

const KindTexts& Kind(int kind)
{
    // A kind outside 0 to 2 falls back to kind 0; for example, kind 5 gets the RUT Begin text.
    return kKinds[kind >= 0 && kind <= 2 ? kind : 0];
}

}  // namespace

const char* DownloadPacketKindText(int kind)
{
    return Kind(kind).text.data();
}

const char* DownloadPacketLogLine(int kind)
{
    return Kind(kind).logLine;
}

DownloadPacket BuildDownloadPacket(int kind, uint32_t value)
{
    // Zero-initialised, so bytes 34 to 39 stay zero.
    DownloadPacket packet{};
    packet[0] = DOWNLOAD_PACKET_MARKER;
    std::memcpy(&packet[1], Kind(kind).text.data(), DOWNLOAD_PACKET_KIND_TEXT_SIZE);
    WriteLe32(&packet[DOWNLOAD_PACKET_OFFSET_VALUE], value);
    return packet;
}

bool IsRouterResultPacket(const uint8_t* payload, uint32_t length)
{
    return length == ROUTER_RESULT_PACKET_SIZE && payload[0] == ROUTER_RESULT_MARKER;
}

int32_t RouterResultValue(const uint8_t* payload)
{
    // The unsigned read is reinterpreted as signed, so the bytes FF FF FF FF give -1.
    return static_cast<int32_t>(ReadLe32(&payload[ROUTER_RESULT_OFFSET_VALUE]));
}
