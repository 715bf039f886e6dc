#pragma once
// The simulator's sockets: the router's UDP port and TCP listener and the
// accepted connections, served by one thread with poll(). Replies that are to
// go out later (delays, the result packet) wait in time order. Stops on
// SIGTERM, SIGINT or SIGHUP (through a signalfd) or at the end of --duration-ms.

#include "sim/router_module.h"
#include "sim/router_session.h"
#include "sim/sim_options.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class CGatewayServer {
public:
    CGatewayServer(const CSimOptions& options, CRouterModule& router);
    ~CGatewayServer();
    CGatewayServer(const CGatewayServer&) = delete;
    CGatewayServer& operator=(const CGatewayServer&) = delete;

    // Blocks the stop signals (call before any thread starts), binds the
    // sockets and writes the port file. False with `error` set on failure.
    bool Open(std::string* error);
    uint16_t Port() const { return m_nPort; }

    // Serves until a stop signal or the duration; false after a fatal error.
    bool Run();

    // Milliseconds since the server was made: the report's clock.
    uint64_t NowMs() const;

private:
    struct CConnection {
        int m_fd = -1;
        uint32_t m_nId = 0;
        std::string m_strPeer;
        uint64_t m_nReceived = 0;
        // Received bytes not handled yet: handling stops while the output is
        // backed up, and nothing more is read until they are handled.
        Bytes m_inBuffer;
        size_t m_nInOffset = 0;
        // Bytes to send from m_nOutOffset on (the front is dropped in bulk).
        Bytes m_outBuffer;
        size_t m_nOutOffset = 0;
        uint64_t m_nQueuedBytes = 0;  // replies in m_streams, waiting for their time
        uint64_t m_nPeakPending = 0;
        bool m_bHeldBack = false;
        std::unique_ptr<CRouterSession> m_session;

        // Replies made and not yet sent.
        uint64_t Pending() const { return m_outBuffer.size() - m_nOutOffset + m_nQueuedBytes; }
        bool Unhandled() const { return m_nInOffset < m_inBuffer.size(); }
    };
    struct CTimedDatagram {
        uint64_t m_nDueMs;
        Bytes m_bytes;
        sockaddr_in m_to;
    };
    struct CTimedStream {
        uint64_t m_nDueMs;
        uint32_t m_nConnection;
        Bytes m_bytes;
    };

    bool BindSockets(uint16_t port, std::string* error);
    void CloseSockets();
    void OnUdpReadable();
    void OnAccept();
    enum class After { Keep, Close, Reset };
    After OnConnectionReadable(CConnection& connection);
    void HandleInput(CConnection& connection);
    bool Flush(CConnection& connection);
    void CloseConnection(size_t index, const char* why, bool reset);
    void SendDue(uint64_t nowMs);
    void QueueStream(CConnection& connection, std::vector<COutgoing>& out);
    int PollTimeout(uint64_t nowMs) const;

    const CSimOptions& m_options;
    CRouterModule& m_router;
    uint64_t m_nStartNs;
    int m_signalFd = -1;
    int m_udpFd = -1;
    int m_listenFd = -1;
    uint16_t m_nPort = 0;
    uint32_t m_nNextConnection = 1;
    uint32_t m_nAccepted = 0;
    std::vector<CConnection> m_connections;
    std::vector<CTimedDatagram> m_datagrams;  // in due order
    std::vector<CTimedStream> m_streams;      // in due order
};

}  // namespace sim
