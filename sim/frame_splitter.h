#pragma once
// Cuts a TCP byte stream into frames: the bytes between two 0x7E flags, still
// escaped, flags left out. Flags with nothing between them (a leading flag, or
// a flag sent on its own) give nothing. A frame longer than the cap is
// reported once and skipped up to the next flag, so that a sender that never
// sends a flag cannot make the receiver keep unbounded data.

#include "sim/sim_command.h"

#include <cstddef>
#include <cstdint>

namespace sim {

class CFrameSplitter {
public:
    enum class Event { None, Frame, Overflow };

    explicit CFrameSplitter(size_t maxFrameBytes) : m_nMax(maxFrameBytes) {}

    // Takes bytes up to and including the first flag that closes a frame (or
    // ends an overlong one) and returns how many it took. *event says what
    // that flag closed; for Frame, Frame() holds the escaped bytes until the
    // next call.
    size_t Feed(const uint8_t* data, size_t length, Event* event);

    const Bytes& Frame() const { return m_frame; }
    size_t Pending() const { return m_pending.size(); }

private:
    size_t m_nMax;
    Bytes m_pending;
    Bytes m_frame;
    bool m_bOverflow = false;
};

}  // namespace sim
