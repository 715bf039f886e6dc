#pragma once
// The socket of a port, shared safely between the threads that use it.
//
// A port's socket is used by two threads at once (the channel's reader waits
// in a receive while the caller sends, and either may reconnect). Closing a
// descriptor under another thread's poll() would let the number be reused by
// an unrelated file, so each operation holds a reference to the socket it
// started on: a close shuts the socket down (which wakes every wait on it) and
// the descriptor itself is closed when its last user lets go.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>

class CSocketHandle {
public:
    explicit CSocketHandle(int fd) : m_fd(fd) {}
    ~CSocketHandle();
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;

    int Fd() const { return m_fd; }
    // Closes the descriptor now; 0 or the errno of close(). Only for the last user.
    int Close();
    // shutdown(SHUT_RDWR): every poll() on the socket returns at once.
    void Shutdown() const;

    // Read-ahead of a stream socket: bytes taken from the system in one call
    // and handed out by later receives. Belongs to this connection, so a
    // reconnect starts empty.
    static constexpr uint32_t RX_AHEAD_SIZE = 4096;
    std::mutex m_rxLock;
    std::unique_ptr<uint8_t[]> m_rxData;  // guarded by m_rxLock, made on first use
    uint32_t m_rxBegin = 0;               // guarded by m_rxLock
    uint32_t m_rxEnd = 0;                 // guarded by m_rxLock

private:
    int m_fd;
};

using SocketRef = std::shared_ptr<CSocketHandle>;

// The port's current socket (and, while a TCP connect runs, the socket being
// connected). Every access takes a short lock; nothing waits while holding it.
//
// Both sockets are treated alike by everything that closes or stops: the
// port's Close shuts down the connecting socket as well, and counts itself,
// so a connect that began before a Close (a reconnect on another thread)
// never puts its socket in place after it.
class CSocketSlot {
public:
    SocketRef Get() const;
    // The descriptor, or -1 while the port is closed (for inspection).
    int Fd() const;
    void Set(SocketRef socket);
    // How many times CloseSocket has run: a connect notes it when it begins.
    uint64_t Closes() const;
    // Set and SetConnecting for a connect that began at `closes`: false, and
    // nothing changed, when the port was closed since.
    bool Set(SocketRef socket, uint64_t closes);
    bool SetConnecting(SocketRef socket, uint64_t closes);
    // Ends a connect's stay in the slot: clears it only while it still holds
    // `socket`, since a later Open on another thread may have put its own
    // connecting socket there, which a Close must still reach.
    void ClearConnecting(const SocketRef& socket);
    // The socket being connected, if any (for inspection).
    SocketRef Connecting() const;
    // For a reconnect: takes `failed` out when it is still the current socket
    // (shutting it down, which wakes any other wait on it) and gives the
    // count of closes the new connect begins at; false when another thread
    // replaced it or the port was closed meanwhile.
    bool TakeFailed(const SocketRef& failed, uint64_t* closes);
    // Shuts down the current and the connecting socket.
    void ShutdownAll() const;
    // The port's Close: takes out the current socket and shuts down the
    // connecting one. Nonzero on success; a failed close() leaves its errno
    // in lastError and returns 0. `closes`, when given, receives the count of
    // closes this close made: an Open connects as begun at that count, so of
    // two Opens racing on two threads the one closed over gives up.
    int CloseSocket(std::atomic<int32_t>& lastError, uint64_t* closes = nullptr);

private:
    mutable std::mutex m_lock;
    SocketRef m_socket;
    SocketRef m_connecting;
    uint64_t m_nCloses = 0;
};

// The code a port keeps in m_nLastError for a system errno value. EPERM (which
// Linux send() and sendto() give when a local firewall rule drops the packet)
// is kept as EACCES: its number, 1, means ERR_CANCELLED there.
inline int32_t PortErrorCode(int error) { return error == EPERM ? EACCES : error; }

// poll() for at most ms milliseconds (INFINITE: no limit), resumed with the
// time left after a signal. >0 ready, 0 time-out, -1 failure (errno set).
int PollFor(pollfd* fds, unsigned count, uint32_t ms);

// A wait's time limit, counted from construction. Left() is what remains
// (INFINITE for an unlimited wait, 0 once it has passed).
class CDeadline {
public:
    explicit CDeadline(uint32_t ms);
    uint32_t Left() const;

private:
    uint32_t m_nStart;
    uint32_t m_nLimit;
};

// Longest destination text SetConfig takes.
inline constexpr size_t DESTINATION_TEXT_MAX = 24;

// The destination of SetConfig: cleared, AF_INET, htons(low 16 bits of port),
// and the address parsed with inet_addr. With acceptBroadcastText the exact
// text "255.255.255.255" gives INADDR_BROADCAST; otherwise that address (which
// inet_addr cannot tell from an error) is refused. Refusal: 0 with errno EINVAL,
// the destination keeping the cleared address and the new port.
int ParseDestination(const std::string& address, uint32_t port, bool acceptBroadcastText, sockaddr_in* dest);
