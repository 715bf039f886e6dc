#pragma once
// Small peers for the transport tests: a TCP listener and a UDP socket on
// 127.0.0.1 with ephemeral ports, and byte helpers. Every wait is bounded.

#include "common/hdlc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace loopback {

using Bytes = std::vector<uint8_t>;

inline Bytes Frame(const Bytes& payload, int leadingFlag = 1)
{
    Bytes out(HdlcMaxFrameSize(payload.size()));
    out.resize(static_cast<size_t>(
        HdlcEncode(payload.data(), static_cast<uint32_t>(payload.size()), out.data(), leadingFlag)));
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { Reset(); }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

inline bool WaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

inline bool SendAll(int fd, const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `count` bytes came, the peer closed, or timeoutMs passed.
inline Bytes ReceiveBytes(int fd, size_t count, int timeoutMs)
{
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !WaitReadable(fd, static_cast<int>(left)))
            break;
        uint8_t buffer[65536];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// Reads one frame (up to its closing flag, leading flags skipped) and returns
// its payload, or an empty vector on time-out, end of stream or a bad frame.
inline Bytes ReceiveFramePayload(int fd, int timeoutMs)
{
    Bytes frame;
    for (;;) {
        const Bytes byte = ReceiveBytes(fd, 1, timeoutMs);
        if (byte.empty())
            return {};
        if (byte[0] == HDLC_FLAG) {
            if (frame.empty())
                continue;
            break;
        }
        frame.push_back(byte[0]);
    }
    const uint32_t n = HdlcDecode(frame.data(), static_cast<uint32_t>(frame.size()), frame.data());
    frame.resize(n);
    return frame;
}

// True when the peer has closed its end (a read returns 0) within timeoutMs.
inline bool SeesEndOfStream(int fd, int timeoutMs)
{
    if (!WaitReadable(fd, timeoutMs))
        return false;
    uint8_t byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Closes with a reset instead of an orderly close.
inline void CloseWithReset(Fd& fd)
{
    const linger hard{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd.Reset();
}

class TcpListener {
public:
    // receiveBuffer > 0 shrinks the receive buffer that accepted sockets inherit.
    // With a backlog of 0 one connection waits to be accepted; while one does,
    // the system drops every further connect request (the client retries it
    // for about two minutes).
    explicit TcpListener(int receiveBuffer = 0, int backlog = 8)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (receiveBuffer > 0)
            ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd.Get(), backlog);
        socklen_t length = sizeof address;
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    uint16_t Port() const { return m_port; }
    // The next connection within timeoutMs, or an invalid Fd.
    Fd Accept(int timeoutMs)
    {
        if (!WaitReadable(m_fd.Get(), timeoutMs))
            return Fd();
        return Fd(::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    // A client connection to this listener that nobody accepts (it fills a
    // queue of backlog 0), or an invalid Fd.
    Fd ConnectUnaccepted() const
    {
        Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        if (::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return Fd();
        return client;
    }

private:
    Fd m_fd;
    uint16_t m_port = 0;
};

class UdpPeer {
public:
    UdpPeer() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    uint16_t Port() const { return m_port; }
    int Get() const { return m_fd.Get(); }
    // One datagram within timeoutMs (its sender in *from), or false.
    bool ReceiveFrom(Bytes* datagram, sockaddr_in* from, int timeoutMs)
    {
        if (!WaitReadable(m_fd.Get(), timeoutMs))
            return false;
        uint8_t buffer[65536];
        socklen_t length = sizeof *from;
        const ssize_t n = ::recvfrom(m_fd.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &length);
        if (n < 0)
            return false;
        datagram->assign(buffer, buffer + n);
        return true;
    }
    bool SendTo(const sockaddr_in& to, const Bytes& datagram)
    {
        return ::sendto(m_fd.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(datagram.size());
    }

private:
    Fd m_fd;
    uint16_t m_port = 0;
};

inline uint32_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace loopback
