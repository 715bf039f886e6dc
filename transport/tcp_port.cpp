#include "transport/tcp_port.h"

#include "common/error_text.h"
#include "common/timing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The pauses a failed receive takes before it returns, which pace a reader
// that keeps failing: after the peer closed the connection, and after any
// other failure.
constexpr uint32_t PEER_CLOSED_PAUSE_MS = 1500;
constexpr uint32_t FAILURE_PAUSE_MS = 100;

// The connection was aborted locally (ETIMEDOUT: the system gave up on an
// unanswered peer).
bool IsAborted(int error) { return error == ECONNABORTED || error == ETIMEDOUT; }
// The peer reset the connection. A send on a connection the peer has closed
// and then reset reports EPIPE on Linux, so it counts as a reset.
bool IsReset(int error) { return error == ECONNRESET || error == EPIPE; }

// Hands out bytes of the connection's read-ahead, taking more from the system
// (without waiting) when it is empty. >0 bytes copied, 0 the peer closed the
// connection, -1 with errno (EAGAIN: nothing there yet).
ssize_t ReadAhead(CSocketHandle& socket, uint8_t* buffer, uint32_t size)
{
    std::lock_guard<std::mutex> lock(socket.m_rxLock);
    if (socket.m_rxBegin == socket.m_rxEnd) {
        if (size >= CSocketHandle::RX_AHEAD_SIZE)
            return ::recv(socket.Fd(), buffer, size, MSG_DONTWAIT);
        if (!socket.m_rxData)
            socket.m_rxData = std::make_unique<uint8_t[]>(CSocketHandle::RX_AHEAD_SIZE);
        const ssize_t count = ::recv(socket.Fd(), socket.m_rxData.get(), CSocketHandle::RX_AHEAD_SIZE, MSG_DONTWAIT);
        if (count <= 0)
            return count;
        socket.m_rxBegin = 0;
        socket.m_rxEnd = static_cast<uint32_t>(count);
    }
    const uint32_t count = std::min(size, socket.m_rxEnd - socket.m_rxBegin);
    std::memcpy(buffer, socket.m_rxData.get() + socket.m_rxBegin, count);
    socket.m_rxBegin += count;
    return static_cast<ssize_t>(count);
}

}  // namespace

int ConnectAndWait(int fd, const sockaddr_in& dest, const std::function<bool()>& closedSince)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return errno;
        if (closedSince())
            return ECANCELED;
    }
    // A connected socket is writable. A socket shut down by a forced stop
    // (even one that came before connect(), which then goes ahead) reports a
    // hang-up with no error of its own: that is no connection.
    pollfd wait{fd, POLLOUT, 0};
    if (PollFor(&wait, 1, INFINITE) < 0)
        return errno;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    if (error != 0)
        return error;
    if ((wait.revents & (POLLHUP | POLLERR)) != 0 || (wait.revents & POLLOUT) == 0)
        return ECONNABORTED;
    return 0;
}

CTcpPort::CTcpPort() = default;

CTcpPort::~CTcpPort() { CTcpPort::Close(); }

int CTcpPort::SetConfig(const std::string& address, uint32_t port)
{
    return ParseDestination(address, port, false, &m_addrDest);
}

int CTcpPort::Open()
{
    // The count of this Open's own close, not the count read afterwards: an
    // Open on another thread that closes in between ends this connect, so
    // that every connect under way stays within reach of a Close.
    uint64_t closes = 0;
    m_hSocket.CloseSocket(m_nLastError, &closes);
    {
        std::lock_guard<std::mutex> lock(m_csOpenOutcome);
        m_nNewestOpen = std::max(m_nNewestOpen, closes);
    }
    return Connect(closes, true);
}

int CTcpPort::Connect(uint64_t closes, bool clearError)
{
    // Non-blocking: every send and receive here polls anyway, and the
    // connect's wait can then be ended by a Close.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        std::lock_guard<std::mutex> lock(m_csOpenOutcome);
        if (closes >= m_nNewestOpen)
            m_nLastError = PortErrorCode(error);
        return 0;
    }
    // The system's own buffer sizes are kept: a size of 0 is clamped to a few
    // kilobytes here and would throttle every transfer.
    auto socket = std::make_shared<CSocketHandle>(fd);
    // Every frame goes out in one send and every exchange waits for its
    // reply, so holding back a small segment (the tail of a frame, or a frame
    // right after one that has no reply, such as the wake byte before a
    // handshake) only waits for the peer's delayed acknowledgement: about
    // 40 ms a time on a link of MTU 1500 (bench/transport/diag_write_bench).
    // A failure costs only that speed, so it is not looked at.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // While it connects the socket is reachable by Close and Shutdown, so a
    // close on another thread, or a stop that must end this thread, ends the
    // wait of the connect too.
    int error = ECANCELED;
    if (m_hSocket.SetConnecting(socket, closes)) {
        error = ConnectAndWait(fd, m_addrDest, [&] { return m_hSocket.Closes() != closes; });
        m_hSocket.ClearConnecting(socket);
    }
    if (m_onConnectEnded)
        m_onConnectEnded(closes);
    // The outcome is this connect's to keep only while no newer Open began: a
    // connect cancelled by a concurrent Open must not overwrite that Open's
    // state, whenever it ends.
    std::lock_guard<std::mutex> lock(m_csOpenOutcome);
    if (closes < m_nNewestOpen)
        return 0;
    if (m_hSocket.Closes() != closes) {
        error = ECANCELED;  // whatever the connect said, the port was closed meanwhile
    } else if (error == 0) {
        // No old error outlives a successful Open. Cleared before the socket
        // is in place, so that a failure on it is never overwritten.
        if (clearError)
            m_nLastError = 0;
        if (m_hSocket.Set(socket, closes))
            return 1;
        error = ECANCELED;
    }
    m_nLastError = PortErrorCode(error);
    // Not closed here: a Close on another thread may still be shutting this
    // socket down through its own reference, and a descriptor closed under it
    // could be reused by then. It closes with its last user.
    return 0;
}

int CTcpPort::Close() { return m_hSocket.CloseSocket(m_nLastError); }

int CTcpPort::Shutdown()
{
    m_hSocket.ShutdownAll();
    return 1;
}

int CTcpPort::Cancel()
{
    m_evCancel.Set();
    return 1;
}

void CTcpPort::Reconnect(const SocketRef& failed)
{
    std::lock_guard<std::mutex> lock(m_csReconnect);
    uint64_t closes = 0;
    if (!m_hSocket.TakeFailed(failed, &closes))
        return;
    Connect(closes, false);
}

int CTcpPort::Send(const uint8_t* data, uint32_t length, uint32_t timeoutMs)
{
    const SocketRef socket = m_hSocket.Get();
    if (!socket)
        return 0;
    if (length == 0) {
        m_nLastError = 0;
        return 1;
    }
    const uint32_t wait = ScaleWait(timeoutMs);
    CDeadline deadline(wait);
    bool waited = false;  // the failure, if any, is then the outcome of a wait
    uint32_t sent = 0;
    while (sent < length) {
        const ssize_t count = ::send(socket->Fd(), data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) {
            // Each part the system takes starts a new wait for the next one.
            sent += static_cast<uint32_t>(count);
            deadline = CDeadline(wait);
            waited = false;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{socket->Fd(), POLLOUT, 0};
            const int result = PollFor(&ready, 1, deadline.Left());
            if (result == 0) {
                m_nLastError = WSA_IO_PENDING;
                return 0;
            }
            if (result < 0) {
                m_nLastError = PortErrorCode(errno);
                return 0;
            }
            waited = true;
            continue;
        }
        const int error = count < 0 ? errno : EIO;
        m_nLastError = PortErrorCode(error);
        // A reset reconnects; an abort does so only when the send failed at
        // once, not when it showed after a wait.
        if (IsReset(error) || (!waited && IsAborted(error))) {
            Reconnect(socket);
            SleepMs(FAILURE_PAUSE_MS);
        }
        return 0;
    }
    m_nLastError = 0;
    return 1;
}

int CTcpPort::Receive(uint8_t* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs)
{
    const SocketRef socket = m_hSocket.Get();
    if (!socket || !m_evCancel.IsValid()) {
        SleepMs(FAILURE_PAUSE_MS);
        return 0;
    }
    uint32_t unused = 0;
    if (received == nullptr)
        received = &unused;
    const CDeadline deadline(ScaleWait(timeoutMs));
    bool pended = false;
    for (;;) {
        const ssize_t count = ReadAhead(*socket, buffer, size);
        if (count > 0) {
            *received = static_cast<uint32_t>(count);
            m_nLastError = 0;
            return 1;
        }
        if (count == 0) {
            *received = 0;
            if (m_hSocket.Get() != socket) {
                // Not the peer: this port closed or replaced the socket (a
                // reconnect on the other thread) while this receive used it.
                m_nLastError = ECANCELED;
                SleepMs(FAILURE_PAUSE_MS);
                return 0;
            }
            // The peer closed the connection. No reconnect: the router closes
            // on purpose, and the caller decides what follows.
            if (pended)
                m_nLastError = WSA_IO_PENDING;
            SleepMs(PEER_CLOSED_PAUSE_MS);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            m_nLastError = PortErrorCode(error);
            if (IsReset(error) || (!pended && IsAborted(error)))
                Reconnect(socket);
            SleepMs(FAILURE_PAUSE_MS);
            return 0;
        }

        pended = true;
        pollfd ready[2] = {{socket->Fd(), POLLIN, 0}, {m_evCancel.m_hEvent, POLLIN, 0}};
        const int result = PollFor(ready, 2, deadline.Left());
        if (result == 0) {
            m_nLastError = WSA_WAIT_TIMEOUT;
        } else if (result < 0) {
            m_nLastError = PortErrorCode(errno);
        } else if (ready[0].revents != 0) {
            continue;  // data, or the connection's end, wins over a cancel
        } else {
            m_nLastError = ERR_CANCELLED;
            m_evCancel.Reset();
        }
        SleepMs(FAILURE_PAUSE_MS);
        return 0;
    }
}
