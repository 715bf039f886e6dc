#pragma once
// The port interface: one socket to one fixed IPv4 destination, with sends and
// receives that each wait at most a given number of milliseconds.
//
// Codes left in m_nLastError: errno values for system failures (EPERM given as
// EACCES, see PortErrorCode), and the wait
// outcomes of common/error_text.h: ERR_CANCELLED (1) for a receive woken by
// Cancel, WSA_WAIT_TIMEOUT (258) for a TCP receive that waited out its
// time-out, WSA_IO_PENDING (997) for a send or UDP receive that did.

#include <atomic>
#include <cstdint>
#include <string>

// Port kinds: what GetType returns and what CFramedChannel::Open takes.
inline constexpr int PORT_UDP = 1;
inline constexpr int PORT_TCP = 2;

class INetPort {
public:
    virtual ~INetPort() = default;

    INetPort() = default;
    INetPort(const INetPort&) = delete;
    INetPort& operator=(const INetPort&) = delete;

    // Sends length bytes; nonzero only when all of them went within the time-out.
    virtual int Send(const uint8_t* data, uint32_t length, uint32_t timeoutMs) = 0;
    // Receives at most size bytes. Nonzero when at least one byte came (*received
    // holds how many). A receive that completes with no bytes writes 0 to
    // *received and returns 0; after any other failure *received means nothing.
    // INFINITE waits without limit.
    virtual int Receive(uint8_t* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs) = 0;
    // Closes the socket if there is one.
    virtual int Close() = 0;
    // Sets the destination from a dotted IPv4 text and the low 16 bits of port.
    virtual int SetConfig(const std::string& address, uint32_t port) = 0;
    // Closes any socket and creates a new one for the destination (TCP: connects).
    virtual int Open() = 0;
    virtual int GetType() = 0;
    // Wakes a receive that waits (TCP only); callable from any thread, never waits.
    virtual int Cancel() { return 1; }
    virtual int Reserved() { return 0; }

    // Shuts the socket down in both directions so that every wait on it, on any
    // thread, ends at once; the next operations meet a shut connection. Never
    // waits. This is the last resort of CFramedChannel::StopReader for a reader
    // that Cancel cannot wake.
    virtual int Shutdown() { return 1; }

    // Code of the last failure; 0 after a send or receive that completed. Both
    // threads of a channel write it, so it is atomic.
    std::atomic<int32_t> m_nLastError{0};
};
