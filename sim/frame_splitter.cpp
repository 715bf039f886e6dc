/*
 * Splits a stream into flag-delimited frames, one per call. Feed copies the bytes before each flag
 * into the pending buffer up to the cap. It stops at the first flag that closes a non-empty frame
 * or ends an overflow, so the caller feeds the rest again.
 */
#include "sim/frame_splitter.h"

#include "common/hdlc.h"

#include <algorithm>

namespace sim {

size_t CFrameSplitter::Feed(const uint8_t* data, size_t length, Event* event)
{
    *event = Event::None;
    const uint8_t* end = data + length;
    const uint8_t* p = data;
    while (p < end) {
        const uint8_t* flag = std::find(p, end, HDLC_FLAG);
        if (!m_bOverflow) {
            const size_t room = m_nMax - m_pending.size();
            const size_t run = static_cast<size_t>(flag - p);
            m_pending.insert(m_pending.end(), p, p + std::min(run, room));
            // Past the cap the partial frame is dropped and bytes up to the next flag are ignored.
            if (run > room) {
                m_bOverflow = true;
                m_pending.clear();
            }
        }
        if (flag == end)
            return length;
        p = flag + 1;
        if (m_bOverflow) {
            m_bOverflow = false;
            *event = Event::Overflow;
            return static_cast<size_t>(p - data);
        }
        if (!m_pending.empty()) {
            m_frame.swap(m_pending);
            m_pending.clear();
            *event = Event::Frame;
            return static_cast<size_t>(p - data);
        }
    }
    return length;
}

}  // namespace sim
