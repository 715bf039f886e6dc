#include "transport/framed_channel.h"

#include "common/hdlc.h"
#include "common/timing.h"
#include "transport/tcp_port.h"
#include "transport/udp_port.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {

constexpr uint32_t REOPEN_PAUSE_MS = 100;        // after closing the old port in Open
constexpr uint32_t READER_START_PAUSE_MS = 100;  // after starting the reader
// How long StopReader lets the reader end by itself after the cancel.
constexpr uint32_t READER_STOP_LIMIT_MS = 10000;
// After that, how often the port is shut down again until the reader has
// ended (a reconnect may have made a new socket in the meantime).
constexpr uint32_t READER_FORCE_RETRY_MS = 100;
// ReadFrameDirect: each receive waits at most this long, and a failed one is
// followed by a pause.
constexpr uint32_t DIRECT_RECEIVE_MS = 500;
constexpr uint32_t DIRECT_RETRY_PAUSE_MS = 100;

// Collects the bytes between two flags. Returns the payload length of a frame
// completed by this byte (decoded in place in frame[0..n)), 0 when no frame
// completed or the completed one was bad.
uint32_t CollectByte(uint8_t byte, uint8_t* frame, uint32_t& n, bool& completed)
{
    completed = false;
    if (byte == HDLC_FLAG) {
        if (n < 3)
            return 0;  // stray flag: what was collected stays
        const uint32_t payload = HdlcDecode(frame, n, frame);
        n = 0;
        completed = true;
        return payload;
    }
    if (n >= READER_FRAME_MAX) {
        n = 0;  // overlong: the collected bytes go, and this one with them
        return 0;
    }
    frame[n++] = byte;
    return 0;
}

}  // namespace

CFramedChannel::CFramedChannel() = default;

CFramedChannel::~CFramedChannel() { Close(); }

int CFramedChannel::Open(const std::string& address, uint32_t port, int kind)
{
    if (m_pPort.load() != nullptr) {
        Close();
        SleepMs(REOPEN_PAUSE_MS);
    }
    if (CreatePort(address, port, kind)) {
        m_lState.exchange(CHANNEL_OPEN);
        return 1;
    }
    m_lState.exchange(CHANNEL_CLOSED);
    return 0;
}

int CFramedChannel::CreatePort(const std::string& address, uint32_t port, int kind)
{
    std::shared_ptr<INetPort> created;
    try {
        if (kind == PORT_UDP)
            created = std::make_shared<CUdpPort>();
        else if (kind == PORT_TCP)
            created = std::make_shared<CTcpPort>();
    } catch (const std::bad_alloc&) {
        created = nullptr;  // no port
    }
    if (created && (!created->SetConfig(address, port) || !created->Open()))
        created.reset();
    const int result = created ? 1 : 0;
    ReplacePort(std::move(created));
    return result;
}

void CFramedChannel::ReplacePort(std::shared_ptr<INetPort> port)
{
    if (const std::shared_ptr<INetPort> old = m_pPort.exchange(std::move(port)))
        old->Close();
}

int CFramedChannel::StartReader()
{
    std::lock_guard<std::mutex> lock(m_csReader);
    if (m_pReaderThread.load() != nullptr)
        return 1;
    // A reader without a port would end at once and never be joined.
    if (!m_pPort.load())
        return 0;
    // Cleared before the thread exists, so a stop asked for at once is never
    // undone by the new reader.
    m_lStopReader.exchange(0);
    m_evReaderEnded.Reset();
    std::thread* thread = nullptr;
    try {
        thread = new std::thread([this] {
            ReaderLoop();
            m_lStopReader.exchange(0);
            m_evReaderEnded.Set();
        });
    } catch (const std::system_error&) {
        m_evReaderEnded.Set();
        return 0;
    } catch (const std::bad_alloc&) {
        m_evReaderEnded.Set();
        return 0;
    }
    m_pReaderThread.store(thread);
    SleepMs(READER_START_PAUSE_MS);
    return 1;
}

int CFramedChannel::StopReader()
{
    std::lock_guard<std::mutex> lock(m_csReader);
    std::thread* thread = m_pReaderThread.load();
    if (thread == nullptr)
        return 1;
    m_lStopReader.exchange(1);
    if (const std::shared_ptr<INetPort> port = m_pPort.load())
        port->Cancel();

    // The reader tests the stop flag between receives; the cancel ends the
    // receive it waits in. A port whose cancel cannot wake it (a UDP port)
    // has its socket shut down instead, which ends every wait on it; the
    // reader then ends normally, so it never leaves the queue's lock held.
    if (!m_evReaderEnded.Wait(ScaleWait(READER_STOP_LIMIT_MS))) {
        do {
            if (const std::shared_ptr<INetPort> port = m_pPort.load())
                port->Shutdown();
        } while (!m_evReaderEnded.Wait(READER_FORCE_RETRY_MS));
    }
    thread->join();
    delete m_pReaderThread.exchange(nullptr);
    return 1;
}

void CFramedChannel::ReaderLoop()
{
    uint8_t frame[READER_FRAME_MAX];
    uint32_t n = 0;
    while (m_lStopReader.load() == 0) {
        const std::shared_ptr<INetPort> port = m_pPort.load();
        if (!port)
            break;
        uint8_t byte = 0;
        uint32_t received = 0;
        if (!port->Receive(&byte, 1, &received, INFINITE) || received == 0)
            continue;
        bool completed = false;
        const uint32_t payload = CollectByte(byte, frame, n, completed);
        if (payload != 0)
            m_queue.PushFrame(frame, payload);
    }
}

int CFramedChannel::ReadFrameDirect(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs)
{
    const uint32_t start = GetTickCount();
    const uint32_t limit = ScaleWait(timeoutMs);
    uint8_t frame[READER_FRAME_MAX];
    uint32_t n = 0;
    while (limit == INFINITE || GetTickCount() - start <= limit) {
        const std::shared_ptr<INetPort> port = m_pPort.load();
        if (!port)
            return 0;
        uint8_t byte = 0;
        uint32_t received = 0;
        if (!port->Receive(&byte, 1, &received, DIRECT_RECEIVE_MS) || received == 0) {
            SleepMs(DIRECT_RETRY_PAUSE_MS);
            continue;
        }
        bool completed = false;
        const uint32_t payload = CollectByte(byte, frame, n, completed);
        if (!completed)
            continue;
        if (payload == 0) {
            *length = 0;
            return 0;  // a bad frame fails the read at once
        }
        const uint32_t count = std::min(payload, size);
        if (count != 0)
            std::memcpy(buffer, frame, count);
        *length = count;
        return 1;
    }
    return 0;
}

int CFramedChannel::Write(int raw, const uint8_t* data, uint32_t length, int leadingFlag, uint32_t timeoutMs)
{
    if (m_lState.load() != CHANNEL_OPEN)
        return 0;
    const std::shared_ptr<INetPort> port = m_pPort.load();
    if (!port)
        return 0;
    if (raw)
        return port->Send(data, length, timeoutMs);
    // The buffer holds the frame of at most TX_PAYLOAD_MAX bytes; a longer
    // payload is refused rather than written past its end.
    if (length > TX_PAYLOAD_MAX)
        return 0;
    if (!m_txBuffer) {
        m_txBuffer.reset(new (std::nothrow) uint8_t[TX_BUFFER_SIZE]);
        if (!m_txBuffer)
            return 0;
    }
    const int32_t frameLength = HdlcEncode(data, length, m_txBuffer.get(), leadingFlag);
    return port->Send(m_txBuffer.get(), static_cast<uint32_t>(frameLength), timeoutMs);
}

int CFramedChannel::Read(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs)
{
    uint32_t unused = 0;
    if (length == nullptr)
        length = &unused;
    *length = 0;
    if (m_lState.load() != CHANNEL_OPEN)
        return 0;
    if (m_pReaderThread.load() != nullptr)
        return m_queue.WaitFrame(buffer, size, length, timeoutMs) ? 1 : 0;
    if (buffer == nullptr)
        return 0;
    return ReadFrameDirect(buffer, size, length, timeoutMs);
}

int CFramedChannel::Close()
{
    std::lock_guard<std::mutex> lock(m_csChannel);
    // The port is taken out first, so no new user reaches it, and closed
    // before the reader is stopped: its close ends every wait in it at once,
    // on any thread, a reconnect under way included, and the reader, woken
    // and finding no port, ends by itself. A send or receive that still runs
    // on the port keeps it alive until it returns.
    const std::shared_ptr<INetPort> port = m_pPort.exchange(nullptr);
    const int result = port ? port->Close() : 1;
    // A reader may also outlive its port (a failed CreatePort replaced it);
    // it has ended or ends now, and is joined either way.
    StopReader();
    if (result)
        m_lState.exchange(CHANNEL_CLOSED);
    return result;
}

int32_t CFramedChannel::GetLastError() const
{
    const std::shared_ptr<INetPort> port = m_pPort.load();
    return port ? port->m_nLastError.load() : 0;
}
