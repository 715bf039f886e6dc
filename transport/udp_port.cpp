/*
 * Implements the UDP port on a datagram socket held in m_hSocket. Open always closes the old
 * socket before making a new one. Send and Receive each take the socket from the slot once and use
 * it for every retry. Each first tries the call with MSG_DONTWAIT and polls only when it would
 * block, looping until one deadline built from ScaleWait(timeoutMs) runs out. A timeout leaves
 * WSA_IO_PENDING in m_nLastError; other failures leave the mapped errno.
 */
#include "transport/udp_port.h"

#include "common/error_text.h"
#include "common/timing.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

CUdpPort::CUdpPort() = default;

CUdpPort::~CUdpPort() { CUdpPort::Close(); }

int CUdpPort::SetConfig(const std::string& address, uint32_t port)
{
    return ParseDestination(address, port, true, &m_addrDest);
}

int CUdpPort::Open()
{
    // Any failure below therefore leaves the port closed rather than on its old socket.
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        m_nLastError = PortErrorCode(errno);
        return 0;
    }
    // A destination whose last octet is 255 (the limited broadcast or a subnet
    // broadcast) needs permission to broadcast.
    if ((ntohl(m_addrDest.sin_addr.s_addr) & 0xFFu) == 255u) {
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            m_nLastError = PortErrorCode(errno);
            // The descriptor is not yet in the slot, so it is closed through a temporary handle.
            CSocketHandle(fd).Close();
            return 0;
        }
    }
    m_hSocket.Set(std::make_shared<CSocketHandle>(fd));
    return 1;
}

int CUdpPort::Close() { return m_hSocket.CloseSocket(m_nLastError); }

int CUdpPort::Shutdown()
{
    m_hSocket.ShutdownAll();
    return 1;
}

int CUdpPort::Send(const uint8_t* data, uint32_t length, uint32_t timeoutMs)
{
    const SocketRef socket = m_hSocket.Get();
    // A closed port returns 0 without touching m_nLastError.
    if (!socket)
        return 0;
    const CDeadline deadline(ScaleWait(timeoutMs));
    for (;;) {
        const ssize_t sent = ::sendto(socket->Fd(), data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&m_addrDest), sizeof m_addrDest);
        if (sent >= 0) {
            m_nLastError = 0;
            // A short send returns 0 yet clears m_nLastError: length 100, sent 60 gives 0 with
            // error 0.
            return static_cast<uint32_t>(sent) == length ? 1 : 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_nLastError = PortErrorCode(errno);
            return 0;
        }
        pollfd wait{socket->Fd(), POLLOUT, 0};
        // deadline.Left() shrinks each round, so all retries share the one timeout.
        const int ready = PollFor(&wait, 1, deadline.Left());
        if (ready == 0) {
            m_nLastError = WSA_IO_PENDING;
            return 0;
        }
        if (ready < 0) {
            m_nLastError = PortErrorCode(errno);
            return 0;
        }
    }
}

int CUdpPort::Receive(uint8_t* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs)
{
    const SocketRef socket = m_hSocket.Get();
    if (!socket)
        return 0;
    uint32_t unused = 0;
    // With a null pointer the count goes to a local and is dropped.
    if (received == nullptr)
        received = &unused;
    const CDeadline deadline(ScaleWait(timeoutMs));
    bool shutDown = false;
    for (;;) {
        iovec part{buffer, size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t count = ::recvmsg(socket->Fd(), &message, MSG_DONTWAIT);
        if (count >= 0) {
            // A datagram longer than the buffer fails, as it would on a
            // message-oriented receive; the system has discarded it.
            if ((message.msg_flags & MSG_TRUNC) != 0) {
                m_nLastError = EMSGSIZE;
                return 0;
            }
            *received = static_cast<uint32_t>(count);
            m_nLastError = 0;
            // An empty datagram clears m_nLastError but returns 0, so a caller tells it from a
            // failure only by the error code.
            return count != 0 ? 1 : 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_nLastError = PortErrorCode(errno);
            return 0;
        }
        // This is checked only after a poll reported a hang-up, so the receive after that poll
        // still gets one try at pending data.
        if (shutDown) {
            // A socket shut down for reading reports itself readable but has
            // nothing to give, however often it is asked.
            m_nLastError = ESHUTDOWN;
            return 0;
        }
        pollfd wait{socket->Fd(), POLLIN | POLLRDHUP, 0};
        const int ready = PollFor(&wait, 1, deadline.Left());
        if (ready == 0) {
            m_nLastError = WSA_IO_PENDING;
            return 0;
        }
        if (ready < 0) {
            m_nLastError = PortErrorCode(errno);
            return 0;
        }
        shutDown = (wait.revents & (POLLHUP | POLLRDHUP)) != 0;
    }
}
