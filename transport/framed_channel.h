#pragma once
// The framed channel: the one connection to the router. It owns a port, writes
// packets raw or framed, and reads replies either through its reader thread
// and response queue or, while no reader exists, by unframing bytes itself.

#include "transport/net_port.h"
#include "transport/response_queue.h"
#include "transport/sync_event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

inline constexpr long CHANNEL_OPEN = 0;
inline constexpr long CHANNEL_CLOSED = 2;
// Room for the largest frame built in the transmit buffer: a block write of
// 4096 data bytes takes at most 8209 bytes framed.
inline constexpr uint32_t TX_BUFFER_SIZE = 8210;
// Bytes collected between two flags before the reader gives up on a frame.
inline constexpr uint32_t READER_FRAME_MAX = 1024;

// The channel's port, shared by every thread that uses it. Each user takes its
// own reference, so a port taken out by a close on another thread is never
// freed under a send or receive still running in it. The names follow
// std::atomic; the short lock is held only to copy or swap the pointer, never
// across a wait. (ThreadSanitizer reports races inside the std::atomic of a
// shared_ptr in this compiler's library, so a plain lock it understands is used.)
class CPortSlot {
public:
    std::shared_ptr<INetPort> load() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_port;
    }
    void store(std::shared_ptr<INetPort> port) { exchange(std::move(port)); }
    std::shared_ptr<INetPort> exchange(std::shared_ptr<INetPort> port)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_port.swap(port);
        }
        return port;  // the old one, released outside the lock
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<INetPort> m_port;
};

class CFramedChannel {
public:
    CFramedChannel();
    ~CFramedChannel();
    CFramedChannel(const CFramedChannel&) = delete;
    CFramedChannel& operator=(const CFramedChannel&) = delete;

    // Closes any port (then pauses 100 ms) and opens a new one of the kind
    // (PORT_UDP or PORT_TCP) to address:port. Starts no reader.
    int Open(const std::string& address, uint32_t port, int kind);
    // Makes and opens the port; on failure the channel has none. A port it
    // replaces is closed.
    int CreatePort(const std::string& address, uint32_t port, int kind);

    // Starts the reader thread unless one exists; nonzero when a reader exists.
    // Without a port no reader is started (0).
    int StartReader();
    // Stops the reader; always returns nonzero, and the reader has ended by then.
    int StopReader();

    // Raw: sends the bytes as they are. Framed: frames them into m_txBuffer
    // (at most TX_PAYLOAD_MAX bytes) with or without a leading flag and sends
    // the frame. Nonzero when every byte went.
    int Write(int raw, const uint8_t* data, uint32_t length, int leadingFlag, uint32_t timeoutMs);
    // With a reader: the newest queued frame that fits the queue's filter.
    // Without: the first complete frame that arrives. *length gets the copied
    // size (0 on failure).
    int Read(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs);
    // Closes the port, then stops the reader; the port's close result.
    // Callable from another thread while a Write or Read waits in the port,
    // a reconnect of the port included: the close ends that wait at once, and
    // the port is destroyed once its last user lets go.
    int Close();
    // The port's m_nLastError (0 without a port).
    int32_t GetLastError() const;

    // The most a framed Write accepts: 2 * 4102 + 6 = TX_BUFFER_SIZE.
    static constexpr uint32_t TX_PAYLOAD_MAX = (TX_BUFFER_SIZE - 6) / 2;

    std::atomic<long> m_lState{CHANNEL_CLOSED};
    std::atomic<std::thread*> m_pReaderThread{nullptr};
    std::atomic<long> m_lStopReader{0};
    std::mutex m_csChannel;
    // The open port, null while there is none.
    CPortSlot m_pPort;
    CResponseQueue m_queue;
    // Where framed packets are built; made by the first framed Write and kept
    // to the end. The engine builds its block frames here and writes them raw.
    std::unique_ptr<uint8_t[]> m_txBuffer;

private:
    void ReaderLoop();
    int ReadFrameDirect(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs);
    // Puts port in place of the current one. The one replaced is closed, which
    // ends any wait on it; it goes when its last user lets go.
    void ReplacePort(std::shared_ptr<INetPort> port);

    // Serialises starting and stopping the reader thread.
    std::mutex m_csReader;
    // Set by the reader thread as its last step, so StopReader can wait for it
    // with a limit (std::thread has no timed join).
    CEvent m_evReaderEnded{true, true};
};
