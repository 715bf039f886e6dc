#include "transport/response_queue.h"

#include "common/timing.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// First bytes of the wireless module's error replies, which repeat the
// request's first bytes after the code.
bool IsDiagErrorReply(uint8_t code) { return code == 0x13 || code == 0x14 || code == 0x15 || code == 0x18; }

}  // namespace

CResponseQueue::CResponseQueue() = default;

bool CResponseQueue::MatchesPattern(const uint8_t* frame, uint32_t length) const
{
    const uint32_t expectedLen = std::min(m_expectedLen.load(), QUEUE_FILTER_MAX);
    if (expectedLen == 0)
        return true;
    if (length == 0)
        return false;
    const auto prefixEquals = [&](const uint8_t* bytes, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (bytes[i] != m_expected[i].load(std::memory_order_relaxed))
                return false;
        }
        return true;
    };

    if (m_expected[0].load(std::memory_order_relaxed) == DIAG_REPLY_ACK) {
        // An acknowledgement is awaited: a 3-byte refusal answers it too, and
        // a frame shorter than the prefix fits when it begins the prefix.
        if (length == 3 && frame[0] == DIAG_REPLY_NAK)
            return true;
        return prefixEquals(frame, std::min(expectedLen, length));
    }
    if (IsDiagErrorReply(frame[0]))
        return static_cast<uint64_t>(length) >= static_cast<uint64_t>(expectedLen) + 1 &&
               prefixEquals(frame + 1, expectedLen);
    return length >= expectedLen && prefixEquals(frame, expectedLen);
}

bool CResponseQueue::PushFrame(const uint8_t* frame, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_csQueue);
    if (m_nCount >= QUEUE_MAX_FRAMES)
        return false;
    const uint64_t needed = static_cast<uint64_t>(m_nUsed) + length;
    if (needed > UINT32_MAX)
        return false;
    if (needed > m_nCapacity) {
        // Grown to exactly what is needed and never shrunk: once the
        // largest burst between two waits is stored, no allocation follows.
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[needed]);
        if (!grown)
            return false;
        if (m_nUsed != 0)
            std::memcpy(grown.get(), m_pFrameData.get(), m_nUsed);
        m_pFrameData = std::move(grown);
        m_nCapacity = static_cast<uint32_t>(needed);
    }
    if (length != 0)
        std::memcpy(m_pFrameData.get() + m_nUsed, frame, length);
    m_entries[static_cast<size_t>(m_nCount)] = FrameEntry{m_nUsed, length};
    ++m_nCount;
    m_nUsed += length;
    // Tested and signalled under the lock that SetFilter takes: a filter
    // change cannot fall between the test and the signal, so the signal of a
    // frame that fitted the old filter always comes before the new reset.
    if (MatchesPattern(frame, length)) {
        if (m_onFrameFits)
            m_onFrameFits();
        m_frameEvent.Set();
    }
    return true;
}

void CResponseQueue::SetFilter(const uint8_t* prefix, uint32_t length)
{
    const uint32_t count = std::min(length, QUEUE_FILTER_MAX);
    std::lock_guard<std::mutex> lock(m_csQueue);
    for (uint32_t i = 0; i < count; ++i)
        m_expected[i].store(prefix[i], std::memory_order_relaxed);
    m_expectedLen.store(count);
    m_frameEvent.Reset();
}

bool CResponseQueue::WaitFrame(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs)
{
    if (buffer == nullptr || size == 0)
        return false;
    if (!m_frameEvent.Wait(ScaleWait(timeoutMs))) {
        std::lock_guard<std::mutex> lock(m_csQueue);
        EmptyLocked();
        return false;
    }

    std::lock_guard<std::mutex> lock(m_csQueue);
    if (m_nCount == 0)
        return false;
    bool found = false;
    for (int32_t i = m_nCount - 1; i >= 0; --i) {
        const FrameEntry& entry = m_entries[static_cast<size_t>(i)];
        const uint8_t* frame = m_pFrameData.get() + entry.nOffset;
        if (MatchesPattern(frame, entry.nLength)) {
            const uint32_t count = std::min(entry.nLength, size);
            std::memcpy(buffer, frame, count);
            if (length != nullptr)
                *length = count;
            found = true;
            break;
        }
    }
    EmptyLocked();
    return found;
}

int32_t CResponseQueue::GetCount()
{
    std::lock_guard<std::mutex> lock(m_csQueue);
    return m_nCount;
}

void CResponseQueue::EmptyLocked()
{
    m_nCount = 0;
    m_nUsed = 0;
}
