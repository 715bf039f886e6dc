#include "transport/socket_handle.h"

#include "common/timing.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

CSocketHandle::~CSocketHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int CSocketHandle::Close()
{
    const int fd = m_fd;
    m_fd = -1;
    // On Linux the descriptor is released even when close() reports an error,
    // so it is never closed a second time.
    return (fd >= 0 && ::close(fd) != 0) ? errno : 0;
}

void CSocketHandle::Shutdown() const
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

SocketRef CSocketSlot::Get() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_socket;
}

int CSocketSlot::Fd() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_socket ? m_socket->Fd() : -1;
}

void CSocketSlot::Set(SocketRef socket)
{
    SocketRef old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old = std::exchange(m_socket, std::move(socket));
    }
    if (old)
        old->Shutdown();  // only when two opens raced; wakes whoever still waits on it
}

uint64_t CSocketSlot::Closes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nCloses;
}

bool CSocketSlot::Set(SocketRef socket, uint64_t closes)
{
    SocketRef old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_nCloses != closes)
            return false;
        old = std::exchange(m_socket, std::move(socket));
    }
    if (old)
        old->Shutdown();
    return true;
}

bool CSocketSlot::SetConnecting(SocketRef socket, uint64_t closes)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nCloses != closes)
        return false;
    m_connecting = std::move(socket);
    return true;
}

void CSocketSlot::ClearConnecting(const SocketRef& socket)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_connecting == socket)
        m_connecting.reset();
}

SocketRef CSocketSlot::Connecting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connecting;
}

bool CSocketSlot::TakeFailed(const SocketRef& failed, uint64_t* closes)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!failed || m_socket != failed)
            return false;
        m_socket.reset();
        *closes = m_nCloses;
    }
    // The caller still holds it, so the descriptor closes when the last user
    // lets go; the shutdown wakes whoever else waits on it.
    failed->Shutdown();
    return true;
}

void CSocketSlot::ShutdownAll() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_socket)
        m_socket->Shutdown();
    if (m_connecting)
        m_connecting->Shutdown();
}

int CSocketSlot::CloseSocket(std::atomic<int32_t>& lastError, uint64_t* closes)
{
    SocketRef socket;
    SocketRef connecting;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_nCloses;
        if (closes != nullptr)
            *closes = m_nCloses;
        socket = std::exchange(m_socket, nullptr);
        connecting = m_connecting;
    }
    // A connect under way on another thread ends now (its socket is shut
    // down) and, the count of closes having moved, does not install it.
    if (connecting)
        connecting->Shutdown();
    if (!socket)
        return 1;
    // No new user can reach the socket now. If another thread still uses it,
    // wake it; the descriptor closes when that thread lets go.
    if (socket.use_count() > 1) {
        socket->Shutdown();
        return 1;
    }
    if (const int error = socket->Close(); error != 0) {
        lastError = PortErrorCode(error);
        return 0;
    }
    return 1;
}

int PollFor(pollfd* fds, unsigned count, uint32_t ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int wait = -1;
        if (ms != INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = ::poll(fds, count, wait);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

CDeadline::CDeadline(uint32_t ms) : m_nStart(GetTickCount()), m_nLimit(ms) {}

uint32_t CDeadline::Left() const
{
    if (m_nLimit == INFINITE)
        return INFINITE;
    const uint32_t elapsed = GetTickCount() - m_nStart;
    return elapsed >= m_nLimit ? 0 : m_nLimit - elapsed;
}

int ParseDestination(const std::string& address, uint32_t port, bool acceptBroadcastText, sockaddr_in* dest)
{
    std::memset(dest, 0, sizeof *dest);
    dest->sin_family = AF_INET;
    dest->sin_port = htons(static_cast<uint16_t>(port));

    if (acceptBroadcastText && address == "255.255.255.255") {
        dest->sin_addr.s_addr = htonl(INADDR_BROADCAST);
        return 1;
    }
    // The text holds at most 24 characters; a longer one, or one with a NUL
    // inside, is no address.
    if (address.size() > DESTINATION_TEXT_MAX || address.find('\0') != std::string::npos) {
        errno = EINVAL;
        return 0;
    }
    const in_addr_t parsed = inet_addr(address.c_str());
    if (parsed == INADDR_NONE) {
        errno = EINVAL;
        return 0;
    }
    dest->sin_addr.s_addr = parsed;
    return 1;
}
