#pragma once
// A TCP port: a stream to one destination, sent in as many parts as the system
// takes. A receive that waits can be woken from another thread by Cancel, and
// the port reconnects by itself after an aborted or reset connection.

#include "transport/net_port.h"
#include "transport/socket_handle.h"
#include "transport/wsa_event.h"

#include <functional>
#include <mutex>
#include <netinet/in.h>

class CTcpPort : public INetPort {
public:
    CTcpPort();
    ~CTcpPort() override;

    int Send(const uint8_t* data, uint32_t length, uint32_t timeoutMs) override;
    int Receive(uint8_t* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs) override;
    int Close() override;
    // Dotted IPv4 text through inet_addr; "255.255.255.255" is refused.
    int SetConfig(const std::string& address, uint32_t port) override;
    // Closes any socket, then connects, waiting until the system connects or
    // gives up, or until a Close on another thread ends the wait.
    int Open() override;
    int GetType() override { return PORT_TCP; }
    // Signals m_evCancel. A receive that has to wait while it is signalled
    // fails with ERR_CANCELLED and resets it; data wins over the cancel.
    int Cancel() override;
    int Shutdown() override;

    int GetSocket() const { return m_hSocket.Fd(); }

    CSocketSlot m_hSocket;
    sockaddr_in m_addrDest{};
    CWsaEvent m_evCancel;

    // Tests only: called on the connecting thread when a connect's wait has
    // ended and before its outcome is kept, with the count of closes it began
    // at, so that a test can order the ends of two racing Opens.
    std::function<void(uint64_t closes)> m_onConnectEnded;

private:
    // Reopens after an aborted or reset connection on `failed`, unless another
    // thread already replaced that socket or the port was closed meanwhile.
    // A Close during the reconnect ends it, and no socket is left in place.
    void Reconnect(const SocketRef& failed);
    // Makes a socket and connects it, as begun when the port had been closed
    // `closes` times; the socket is put in place only if no Close came since.
    // An Open's success clears m_nLastError; a reconnect's keeps the code of
    // the failure that caused it, which its caller reports.
    int Connect(uint64_t closes, bool clearError);

    std::mutex m_csReconnect;
    // The count of closes the newest Open began at: an older connect that
    // ends later leaves m_nLastError to it.
    std::mutex m_csOpenOutcome;
    uint64_t m_nNewestOpen = 0;
};

// Connects the non-blocking TCP socket `fd` to `dest` and waits until the
// system connects or gives up, or the socket is shut down (a Close or a forced
// stop); 0 only for a socket that is connected and not shut down, else an
// errno (ECONNABORTED for a socket shut down before it connected). When
// connect() has to wait, `closedSince` tells whether the port was closed after
// the connect began (ECANCELED): such a close may have come before connect()
// and found nothing to shut down.
int ConnectAndWait(int fd, const sockaddr_in& dest, const std::function<bool()>& closedSince);
