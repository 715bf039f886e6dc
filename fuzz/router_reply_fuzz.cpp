// A datagram from the network as the router command client takes it: one
// frame of at most 512 bytes, unframed in place, then read as a discovery
// reply. The parse must stay within the packet and keep the version text
// within the bytes after the MAC, up to the first NUL.
#include "common/hdlc.h"
#include "transport/router_packet.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > ROUTER_DATAGRAM_MAX)
        return 0;  // the port refuses longer datagrams before any decoding
    uint8_t datagram[ROUTER_DATAGRAM_MAX];
    std::memcpy(datagram, data, size);
    const uint32_t length = HdlcDecode(datagram, static_cast<uint32_t>(size), datagram);
    if (length == 0)
        return 0;
    if (length > ROUTER_PACKET_MAX)
        std::abort();

    uint8_t packet[ROUTER_PACKET_MAX];
    std::memcpy(packet, datagram, length);
    RouterDiscoveryReply reply;
    if (!ParseDiscoveryReply(packet, length, &reply))
        return 0;
    if (length < ROUTER_OFFSET_VERSION || packet[0] != ROUTER_CMD_DISCOVER || reply.mac == g_macNull)
        std::abort();
    if (reply.version.size() > length - ROUTER_OFFSET_VERSION ||
        reply.version.find('\0') != std::string::npos ||
        std::memcmp(reply.version.data(), packet + ROUTER_OFFSET_VERSION, reply.version.size()) != 0)
        std::abort();
    return 0;
}
