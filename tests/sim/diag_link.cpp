/*
 * Connects to the simulator on loopback over TCP and starts the channel's reader in the
 * constructor. Exchange then sets the response queue's filter, writes one request and reads the
 * first reply the queue lets through. FilterFor chooses that filter from the request's first byte.
 */
#include "diag_link.h"

#include "transport/net_port.h"

#include <algorithm>

namespace simtest {

CDiagLink::CDiagLink(uint16_t port)
{
    // Short-circuit: the reader is started only if the connection opened, and m_bOpen is true only
    // when both succeed.
    m_bOpen = m_channel.Open("127.0.0.1", port, PORT_TCP) && m_channel.StartReader();
}

std::optional<Bytes> CDiagLink::Exchange(const Bytes& request, const Bytes& filter, bool leadingFlag,
                                         uint32_t readTimeoutMs)
{
    CResponseQueue& queue = m_channel.m_queue;
    // Set before the write, so the filter is already in place when this request's reply comes in.
    queue.SetFilter(filter.data(), static_cast<uint32_t>(filter.size()));
    if (!m_channel.Write(0, request.data(), static_cast<uint32_t>(request.size()), leadingFlag ? 1 : 0, 3000))
        return std::nullopt;
    // Read stores at most 512 bytes; the resize then keeps only the length it reports.
    Bytes reply(512, 0xCD);
    uint32_t length = 0;
    if (!m_channel.Read(reply.data(), static_cast<uint32_t>(reply.size()), &length, readTimeoutMs))
        return std::nullopt;
    reply.resize(length);
    return reply;
}

Bytes CDiagLink::FilterFor(const Bytes& request)
{
    if (request.empty())
        return {};
    switch (request[0]) {
    case 0x0A:  // reset
    case 0x0B:  // unlock
        return {0x02};
    case 0x0F:  // write block: the acknowledgement names the address
        // Needs at least five request bytes; a write at 0x1000 yields the filter 02 00 00 10 00.
        return Bytes{0x02, request[1], request[2], request[3], request[4]};
    case 0x29:  // change mode: the whole request comes back
        return Bytes(request.begin(), request.begin() + 3);
    default:
        // At most four leading bytes; a shorter request uses all of its bytes, e.g. {0x26} gives
        // {0x26}.
        return Bytes(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(request.size(), 4)));
    }
}

}  // namespace simtest
