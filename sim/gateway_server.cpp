/*
 * Runs the simulator's network side in one thread around poll(): a UDP socket and a TCP listener
 * on one port number, the accepted connections, and a signalfd for stop signals. Datagrams go to
 * the router module and connection bytes to each connection's session. Their replies wait, sorted
 * by due time, in two queues that SendDue empties, sending datagrams directly and appending stream
 * bytes to the connection's output buffer for Flush. Open must succeed before Run.
 */
#include "sim/gateway_server.h"

#include "sim/output_file.h"
#include "sim/sim_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace sim {

namespace {

// Both the listen backlog and the limit on open connections; a further one is accepted and reset
// in OnAccept.
constexpr int kMaxConnections = 16;
constexpr size_t kReceiveChunk = 64 * 1024;
// A client that sends requests but does not read the replies: once this much
// waits to be sent, its requests are left unread until it catches up. One
// request's reply may go past it (--garbage makes one of 64 KiB).
constexpr uint64_t kMaxPendingOutput = 1 << 20;
// Sent bytes are dropped from the front of the output in pieces at least this
// large, so that draining a large backlog stays linear.
constexpr size_t kCompactOutput = 64 * 1024;
constexpr int kEphemeralTries = 20;
// What one socket may take per wake-up before the others get their turn: a
// busy client or a datagram flood cannot keep the server from poll().
constexpr int kReceivesPerWakeup = 4;  // of kReceiveChunk on a connection
constexpr int kDatagramsPerWakeup = 64;
constexpr int kAcceptsPerWakeup = 16;

// Uses steady_clock, so times taken from it do not jump when the wall clock is changed.
uint64_t SteadyNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string PeerText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

// The start time is taken here, so NowMs, every due time and the m_nDurationMs limit count from
// construction.
CGatewayServer::CGatewayServer(const CSimOptions& options, CRouterModule& router)
    : m_options(options), m_router(router), m_nStartNs(SteadyNs())
{
}

CGatewayServer::~CGatewayServer()
{
    for (CConnection& c : m_connections)
        ::close(c.m_fd);
    CloseSockets();
    if (m_signalFd >= 0)
        ::close(m_signalFd);
}

uint64_t CGatewayServer::NowMs() const { return (SteadyNs() - m_nStartNs) / 1000000u; }

// Resetting both to -1 keeps a later call or the destructor from closing them twice.
void CGatewayServer::CloseSockets()
{
    if (m_udpFd >= 0)
        ::close(m_udpFd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_udpFd = m_listenFd = -1;
}

// Stop signals are blocked so they arrive only through the signalfd that Run polls. SIGPIPE is
// ignored so a send on a closed connection fails with an error instead of ending the process.
bool CGatewayServer::Open(std::string* error)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        *error = SystemError("sigprocmask");
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    m_signalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_signalFd < 0) {
        *error = SystemError("signalfd");
        return false;
    }

    if (m_options.m_nPort != 0) {
        if (!BindSockets(m_options.m_nPort, error))
            return false;
    } else {
        // An ephemeral port for one socket, then the same number for the other;
        // another program may hold it already, so try a few.
        bool bound = false;
        // BindSockets(0) takes a free TCP port from the kernel and binds UDP to the same number.
        // When that fails, both sockets are closed and a new pair is tried, and error keeps the
        // last failure.
        for (int i = 0; i < kEphemeralTries && !bound; ++i) {
            bound = BindSockets(0, error);
            if (!bound)
                CloseSockets();
        }
        if (!bound)
            return false;
    }
    // Written only after binding, so the file holds the port actually in use, also an ephemeral
    // one.
    if (!m_options.m_strPortFile.empty() &&
        !WriteOutputFile(m_options.m_strPortFile, std::to_string(m_nPort) + "\n", error))
        return false;
    return true;
}

// Both sockets use one address struct: getsockname after the TCP bind writes the chosen port into
// it, so UDP binds the same number. Without TCP, UDP takes the requested port, or an ephemeral one
// for 0.
bool CGatewayServer::BindSockets(uint16_t port, std::string* error)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, m_options.m_strBind.c_str(), &address.sin_addr) != 1) {
        *error = "bad bind address " + m_options.m_strBind;
        return false;
    }
    const int one = 1;

    if (!m_options.m_bNoTcp) {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_listenFd < 0) {
            *error = SystemError("TCP socket");
            return false;
        }
        setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Tested before the message is built, because building it calls functions that may
            // change errno.
            const bool inUse = errno == EADDRINUSE;
            *error = SystemError(("TCP bind to " + PeerText(address)).c_str());
            if (inUse && m_options.m_bSharePort)
                *error += " (only UDP is shared: start a further simulator with --share-port --no-tcp)";
            return false;
        }
        if (::listen(m_listenFd, kMaxConnections) != 0) {
            *error = SystemError("listen");
            return false;
        }
        socklen_t size = sizeof address;
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &size);
    }

    m_udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_udpFd < 0) {
        *error = SystemError("UDP socket");
        return false;
    }
    // With port sharing, SO_REUSEADDR lets further simulators started the same way bind the same
    // UDP port.
    if (m_options.m_bSharePort)
        setsockopt(m_udpFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_udpFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = SystemError(("UDP bind to " + PeerText(address)).c_str());
        return false;
    }
    socklen_t size = sizeof address;
    getsockname(m_udpFd, reinterpret_cast<sockaddr*>(&address), &size);
    m_nPort = ntohs(address.sin_port);
    SimLog(SimLogLevel::Info, "listening on %s (UDP%s)", PeerText(address).c_str(), m_options.m_bNoTcp ? " only" : " and TCP");
    return true;
}

// Waits until the earliest of: one second from now, the front of each sorted due-time queue, any
// session deadline, or the end of the run. Example: at now 5000, a datagram due at 5030 gives 30,
// and a time already past gives 0.
int CGatewayServer::PollTimeout(uint64_t nowMs) const
{
    uint64_t next = nowMs + 1000;
    if (!m_datagrams.empty())
        next = std::min(next, m_datagrams.front().m_nDueMs);
    if (!m_streams.empty())
        next = std::min(next, m_streams.front().m_nDueMs);
    for (const CConnection& c : m_connections)
        if (auto deadline = c.m_session->NextDeadline())
            next = std::min(next, *deadline);
    if (m_options.m_nDurationMs != 0)
        next = std::min<uint64_t>(next, m_options.m_nDurationMs);
    return next <= nowMs ? 0 : static_cast<int>(next - nowMs);
}

// Each pass sends what has come due and ticks sessions before polling. fds holds the signalfd at
// 0, UDP at 1, the listener at 2 and connection i at 3 + i; poll ignores a -1 listener.
bool CGatewayServer::Run()
{
    std::vector<pollfd> fds;
    for (;;) {
        uint64_t now = NowMs();
        SendDue(now);
        for (CConnection& c : m_connections)
            c.m_session->OnTick(now);
        if (m_options.m_nDurationMs != 0 && now >= m_options.m_nDurationMs) {
            SimLog(SimLogLevel::Info, "duration of %u ms reached", m_options.m_nDurationMs);
            break;
        }

        fds.clear();
        fds.push_back({m_signalFd, POLLIN, 0});
        fds.push_back({m_udpFd, POLLIN, 0});
        // Polled with every connection open too: a connection beyond the
        // limit is accepted and reset at once, not left waiting.
        fds.push_back({m_listenFd, POLLIN, 0});
        // Reading stops while 1 MiB or more waits to be sent; writing is watched only while output
        // is unsent.
        for (const CConnection& c : m_connections)
            fds.push_back({c.m_fd,
                           static_cast<short>((c.Pending() < kMaxPendingOutput ? POLLIN : 0) |
                                              (c.m_nOutOffset < c.m_outBuffer.size() ? POLLOUT : 0)),
                           0});

        const int ready = ::poll(fds.data(), fds.size(), PollTimeout(now));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            SimLog(SimLogLevel::Error, "poll: %s", std::strerror(errno));
            return false;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                SimLog(SimLogLevel::Info, "stopping on signal %u", info.ssi_signo);
            break;
        }
        if (fds[1].revents & POLLIN)
            OnUdpReadable();
        // Connections first: accepting adds entries that fds does not cover.
        for (size_t i = m_connections.size(); i-- > 0;) {
            // Going from the back means erasing connection i never shifts the entries still to be
            // visited, so fds[3 + i] stays matched.
            const short revents = fds[3 + i].revents;
            CConnection& c = m_connections[i];
            After after = After::Keep;
            if ((revents & (POLLHUP | POLLERR)) && c.Unhandled())
                after = After::Close;  // reset or shut down while its replies were backed up: it reads no more
            else if (revents & (POLLIN | POLLHUP | POLLERR))
                after = OnConnectionReadable(c);
            if (after == After::Keep && (revents & POLLOUT)) {
                if (!Flush(c))
                    after = After::Close;
                else
                    HandleInput(c);  // held back while the output was full
            }
            if (after == After::Close)
                CloseConnection(i, "closed", false);
            else if (after == After::Reset)
                CloseConnection(i, "reset (--drop-after)", true);
        }
        // Accepting last keeps the new connections out of this pass's fds.
        if (fds[2].revents & POLLIN)
            OnAccept();
    }
    while (!m_connections.empty())
        CloseConnection(m_connections.size() - 1, "closed at shutdown", false);
    return true;
}

// A 65536-byte buffer holds any UDP datagram. At most 64 are read per wake-up, and each one's
// replies are queued with the sender's address for SendDue.
void CGatewayServer::OnUdpReadable()
{
    Bytes buffer(65536);
    for (int i = 0; i < kDatagramsPerWakeup; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(m_udpFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                SimLog(SimLogLevel::Error, "UDP receive: %s", std::strerror(errno));
            return;
        }
        SimLog(SimLogLevel::Debug, "UDP datagram of %zd bytes from %s", n, PeerText(from).c_str());
        std::vector<COutgoing> out;
        m_router.OnDatagram(buffer.data(), static_cast<size_t>(n), NowMs(), out);
        for (COutgoing& o : out) {
            // Stable: replies due at the same time keep their order.
            auto at = std::upper_bound(m_datagrams.begin(), m_datagrams.end(), o.m_nDueMs,
                                       [](uint64_t due, const CTimedDatagram& d) { return due < d.m_nDueMs; });
            m_datagrams.insert(at, CTimedDatagram{o.m_nDueMs, std::move(o.m_bytes), from});
        }
    }
}

void CGatewayServer::OnAccept()
{
    // The listener is non-blocking, so the loop ends at EAGAIN or after 16 accepts.
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                SimLog(SimLogLevel::Error, "accept: %s", std::strerror(errno));
            return;
        }
        if (m_connections.size() >= kMaxConnections) {
            SimLog(SimLogLevel::Error, "refusing a connection from %s: %d already open", PeerText(from).c_str(),
                   kMaxConnections);
            const linger hard{1, 0};  // a reset: the client sees the refusal at once
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            continue;
        }
        const int one = 1;
        // TCP_NODELAY sends small replies at once rather than waiting to coalesce them.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        CConnection c;
        c.m_fd = fd;
        // Ids only increase, so replies queued by id cannot reach a later connection.
        c.m_nId = m_nNextConnection++;
        c.m_strPeer = PeerText(from);
        c.m_session = std::make_unique<CRouterSession>(m_router, c.m_nId);
        const std::string event = "connection " + std::to_string(c.m_nId) + " from " + c.m_strPeer + " opened";
        SimLog(SimLogLevel::Info, "%s", event.c_str());
        m_router.Report().AddConnection(NowMs(), event);
        m_connections.push_back(std::move(c));

        // The listener goes first, so that a client reconnecting after the
        // reset below already finds nobody listening.
        const bool last = m_options.m_nMaxConnections != 0 && ++m_nAccepted >= m_options.m_nMaxConnections;
        if (last) {
            SimLog(SimLogLevel::Info, "%u connection(s) accepted: no longer listening (--max-connections)", m_nAccepted);
            ::close(m_listenFd);
            m_listenFd = -1;
        }
        bool drop = false;
        // With nothing received and no new bytes, only drop matters; when it is set, the new
        // connection is reset before it sends anything.
        m_router.AllowedBeforeDrop(m_connections.back().m_nId, 0, 0, &drop);  // --drop-after 0: at once
        if (drop)
            CloseConnection(m_connections.size() - 1, "reset (--drop-after)", true);
        if (last)
            return;
    }
}

// Each turn first hands buffered input to the session and reads more only once all of it is
// handled. At most four 64 KiB receives happen per call, and the fourth one's bytes are handled on
// the next turn before returning.
CGatewayServer::After CGatewayServer::OnConnectionReadable(CConnection& c)
{
    for (int receives = 0;; ++receives) {
        HandleInput(c);
        if (c.Unhandled() || receives == kReceivesPerWakeup)
            return After::Keep;  // backed up, or enough for now: poll() says when there is more
        c.m_inBuffer.resize(kReceiveChunk);
        c.m_nInOffset = 0;
        const ssize_t n = ::recv(c.m_fd, c.m_inBuffer.data(), c.m_inBuffer.size(), 0);
        if (n <= 0)
            c.m_inBuffer.clear();
        if (n == 0)
            return After::Close;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return After::Keep;
            if (errno == EINTR)
                continue;
            SimLog(SimLogLevel::Info, "connection %u: receive: %s", c.m_nId, std::strerror(errno));
            return After::Close;
        }
        bool drop = false;
        // The receive is cut to the bytes allowed before the --drop-after point, and m_nReceived
        // counts only those; drop says that point was reached.
        const size_t allowed = m_router.AllowedBeforeDrop(c.m_nId, c.m_nReceived, static_cast<size_t>(n), &drop);
        c.m_nReceived += allowed;
        c.m_inBuffer.resize(allowed);
        if (drop) {
            // The bytes before the reset are handled whatever the output;
            // the reset discards it anyway.
            std::vector<COutgoing> out;
            c.m_session->OnReceive(c.m_inBuffer.data(), c.m_inBuffer.size(), NowMs(), out);
            QueueStream(c, out);
            c.m_inBuffer.clear();
            return After::Reset;
        }
    }
}

// Feeds the session piece by piece; OnReceiveSome returns the bytes it took. The loop stops when
// input runs out or pending output reaches 1 MiB. The log line comes once per entry into the
// held-back state.
void CGatewayServer::HandleInput(CConnection& c)
{
    const uint64_t now = NowMs();
    std::vector<COutgoing> out;
    while (c.Unhandled() && c.Pending() < kMaxPendingOutput) {
        out.clear();
        c.m_nInOffset += c.m_session->OnReceiveSome(c.m_inBuffer.data() + c.m_nInOffset,
                                                    c.m_inBuffer.size() - c.m_nInOffset, now, out);
        QueueStream(c, out);
    }
    if (!c.Unhandled()) {
        c.m_inBuffer.clear();
        c.m_nInOffset = 0;
    }
    const bool heldBack = c.Unhandled();
    if (heldBack && !c.m_bHeldBack)
        SimLog(SimLogLevel::Info, "connection %u: %llu bytes wait to be sent; its requests wait until it reads",
               c.m_nId, static_cast<unsigned long long>(c.Pending()));
    c.m_bHeldBack = heldBack;
}

// m_nQueuedBytes counts reply bytes still in the due-time queue, and SendDue subtracts them as it
// moves them out. m_nPeakPending keeps the largest pending total, which is reported at close.
void CGatewayServer::QueueStream(CConnection& c, std::vector<COutgoing>& out)
{
    for (COutgoing& o : out) {
        c.m_nQueuedBytes += o.m_bytes.size();
        // upper_bound keeps replies with equal due times in the order they were produced.
        auto at = std::upper_bound(m_streams.begin(), m_streams.end(), o.m_nDueMs,
                                   [](uint64_t due, const CTimedStream& s) { return due < s.m_nDueMs; });
        m_streams.insert(at, CTimedStream{o.m_nDueMs, c.m_nId, std::move(o.m_bytes)});
    }
    c.m_nPeakPending = std::max(c.m_nPeakPending, c.Pending());
}

// Both queues are sorted by due time, so the due entries form a prefix. A datagram whose sendto
// fails is logged and dropped, not retried. Due stream bytes go to their connection's output in
// queue order.
void CGatewayServer::SendDue(uint64_t nowMs)
{
    size_t sent = 0;
    for (; sent < m_datagrams.size() && m_datagrams[sent].m_nDueMs <= nowMs; ++sent) {
        const CTimedDatagram& d = m_datagrams[sent];
        if (::sendto(m_udpFd, d.m_bytes.data(), d.m_bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.m_to),
                     sizeof d.m_to) < 0)
            SimLog(SimLogLevel::Error, "UDP send to %s: %s", PeerText(d.m_to).c_str(), std::strerror(errno));
    }
    m_datagrams.erase(m_datagrams.begin(), m_datagrams.begin() + static_cast<std::ptrdiff_t>(sent));
    size_t due = 0;
    while (due < m_streams.size() && m_streams[due].m_nDueMs <= nowMs)
        ++due;
    for (size_t k = 0; k < due; ++k) {
        CTimedStream& s = m_streams[k];
        for (CConnection& c : m_connections) {
            if (c.m_nId == s.m_nConnection) {
                c.m_outBuffer.insert(c.m_outBuffer.end(), s.m_bytes.begin(), s.m_bytes.end());
                c.m_nQueuedBytes -= s.m_bytes.size();
            }
        }
    }
    m_streams.erase(m_streams.begin(), m_streams.begin() + static_cast<std::ptrdiff_t>(due));
    // Backwards, so closing one connection does not move those not yet visited.
    for (size_t i = m_connections.size(); i-- > 0;) {
        CConnection& c = m_connections[i];
        if (c.m_nOutOffset == c.m_outBuffer.size())
            continue;
        if (!Flush(c))
            CloseConnection(i, "closed while sending", false);
        else
            HandleInput(c);
    }
}

// Sends until the socket would block; MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE.
// It returns false only on a real send error, so a full socket buffer keeps the connection.
bool CGatewayServer::Flush(CConnection& c)
{
    bool ok = true;
    while (c.m_nOutOffset < c.m_outBuffer.size()) {
        const ssize_t n = ::send(c.m_fd, c.m_outBuffer.data() + c.m_nOutOffset, c.m_outBuffer.size() - c.m_nOutOffset,
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            SimLog(SimLogLevel::Info, "connection %u: send: %s", c.m_nId, std::strerror(errno));
            ok = false;
            break;
        }
        c.m_nOutOffset += static_cast<size_t>(n);
    }
    // Sent bytes are dropped when all are sent, or when at least 64 KiB and half the buffer are
    // sent. Example: 100 KiB sent of 150 KiB are erased, while 70 KiB sent of 200 KiB stay.
    if (c.m_nOutOffset == c.m_outBuffer.size()) {
        c.m_outBuffer.clear();
        c.m_nOutOffset = 0;
    } else if (c.m_nOutOffset >= kCompactOutput && c.m_nOutOffset >= c.m_outBuffer.size() / 2) {
        c.m_outBuffer.erase(c.m_outBuffer.begin(), c.m_outBuffer.begin() + static_cast<std::ptrdiff_t>(c.m_nOutOffset));
        c.m_nOutOffset = 0;
    }
    return ok;
}

// Closes, logs and reports the connection, tells its session, then erases it and every reply still
// queued for it.
void CGatewayServer::CloseConnection(size_t index, const char* why, bool reset)
{
    CConnection& c = m_connections[index];
    const uint64_t now = NowMs();
    std::string event = "connection " + std::to_string(c.m_nId) + " " + why;
    if (reset) {
        // A reset rather than an orderly close: the peer sees ECONNRESET.
        const linger hard{1, 0};
        setsockopt(c.m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        event += " after " + std::to_string(c.m_nReceived) + " bytes";
    }
    // Closed before it is logged: whoever reads the log line may rely on the
    // peer having been told.
    ::close(c.m_fd);
    SimLog(SimLogLevel::Info, "%s", event.c_str());
    m_router.Report().AddConnection(now, event, c.m_nPeakPending);
    c.m_session->OnClose(now);
    // The id is copied because c refers into the vector the next line erases from.
    const uint32_t id = c.m_nId;
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(index));
    std::erase_if(m_streams, [id](const CTimedStream& s) { return s.m_nConnection == id; });
}

}  // namespace sim
