#pragma once
// Turns reply payloads into what goes on the wire, with the wire faults that
// the options ask for: a delay, a damaged copy of each frame (bad check
// sequence) and garbage bytes before it.

#include "sim/sim_command.h"
#include "sim/sim_options.h"

#include <cstdint>
#include <vector>

namespace sim {

// Bytes to send at a time (milliseconds since the simulator started). On TCP
// they are appended to the connection's stream; on UDP each is one datagram.
struct COutgoing {
    uint64_t m_nDueMs = 0;
    Bytes m_bytes;
};

class CReplyEncoder {
public:
    explicit CReplyEncoder(const CSimOptions& options) : m_options(options) {}

    // A reply frame on TCP, with the leading flag.
    void AppendTcpReply(const Bytes& payload, uint64_t nowMs, std::vector<COutgoing>& out);
    // A reply packet on UDP: one framed datagram.
    void AppendUdpReply(const Bytes& payload, uint64_t nowMs, std::vector<COutgoing>& out);
    // A TCP frame sent after its own delay (the router's result packet).
    void AppendTcpFrameAt(const Bytes& payload, uint64_t dueMs, std::vector<COutgoing>& out);

private:
    Bytes Garbage();

    const CSimOptions& m_options;
    uint32_t m_nSeed = 0x4B5958u;
};

// The frame of a payload with the leading flag.
Bytes EncodeFrame(const Bytes& payload);
// The same frame with one payload bit flipped, so that its check sequence fails.
Bytes EncodeDamagedFrame(const Bytes& payload);

}  // namespace sim
