#pragma once
// A UDP port: one datagram per send, one datagram from any sender per receive.
// The socket is neither bound nor connected; the first send gives it its local
// port. A destination whose last octet is 255 may be broadcast to.

#include "transport/net_port.h"
#include "transport/socket_handle.h"

#include <netinet/in.h>

class CUdpPort : public INetPort {
public:
    CUdpPort();
    ~CUdpPort() override;

    int Send(const uint8_t* data, uint32_t length, uint32_t timeoutMs) override;
    // A datagram longer than size fails with EMSGSIZE (and is lost).
    int Receive(uint8_t* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs) override;
    int Close() override;
    // "255.255.255.255" (exactly) is the broadcast address; any other text
    // goes through inet_addr. Failure: errno EINVAL, m_nLastError unchanged.
    int SetConfig(const std::string& address, uint32_t port) override;
    int Open() override;
    int GetType() override { return PORT_UDP; }
    int Shutdown() override;

    // The socket's descriptor, -1 while closed (for inspection, e.g. getsockopt).
    int GetSocket() const { return m_hSocket.Fd(); }

    CSocketSlot m_hSocket;
    sockaddr_in m_addrDest{};
};
