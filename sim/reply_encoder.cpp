/*
 * Builds the wire bytes for replies: a plain frame, a frame whose check sequence does not match
 * its payload, and a run of garbage bytes, combined as the options ask. On TCP the garbage, the
 * damaged copy and the good frame go out as one COutgoing with one due time. On UDP the damaged
 * copy and the good frame are separate datagrams with the same due time, damaged first. The
 * garbage seed lives in the encoder, so successive garbage runs differ, but a whole simulator run
 * repeats.
 */
#include "sim/reply_encoder.h"

#include "common/crc16.h"
#include "common/hdlc.h"
#include "common/timing.h"

namespace sim {

Bytes EncodeFrame(const Bytes& payload)
{
    // The buffer is sized for the worst case of escaping and then cut to the length HdlcEncode
    // reports.
    Bytes frame(HdlcMaxFrameSize(payload.size()));
    const int32_t n = HdlcEncode(payload.data(), static_cast<uint32_t>(payload.size()), frame.data(), 1);
    frame.resize(static_cast<size_t>(n));
    return frame;
}

Bytes EncodeDamagedFrame(const Bytes& payload)
{
    // The check sequence is taken over the unchanged payload, and only then is the last payload
    // byte flipped, so the frame is well formed but fails its check; the sequence is written low
    // byte first.
    const uint16_t fcs = Crc16(payload.data(), static_cast<uint32_t>(payload.size()));
    Bytes damaged = payload;
    if (!damaged.empty())
        damaged.back() ^= 0x01;
    const uint8_t fcsBytes[2] = {static_cast<uint8_t>(fcs & 0xFF), static_cast<uint8_t>(fcs >> 8)};

    Bytes frame(HdlcMaxFrameSize(payload.size()));
    uint32_t position = 0;
    frame[position++] = HDLC_FLAG;
    // HdlcEscapeAppend's running CRC is thrown away, because the check sequence appended is the
    // one of the undamaged payload.
    uint16_t ignored = CRC16_INIT;
    HdlcEscapeAppend(frame.data(), &position, damaged.data(), static_cast<uint32_t>(damaged.size()), &ignored);
    HdlcEscapeAppend(frame.data(), &position, fcsBytes, 2, &ignored);
    frame[position++] = HDLC_FLAG;
    frame.resize(position);
    return frame;
}

Bytes CReplyEncoder::Garbage()
{
    // A fixed pseudo-random sequence (so runs repeat), without flag bytes, then
    // one closing flag: the receiver sees one invalid frame and drops it.
    Bytes garbage;
    garbage.reserve(m_options.m_nGarbageBytes + 1);
    for (uint32_t i = 0; i < m_options.m_nGarbageBytes; ++i) {
        m_nSeed = m_nSeed * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(m_nSeed >> 16);
        // A flag byte would end the run early and split it into frames, so it is replaced by 0x7F.
        garbage.push_back(b == HDLC_FLAG ? 0x7F : b);
    }
    if (garbage.size() >= 3 && HdlcDecode(garbage.data(), static_cast<uint32_t>(garbage.size()),
                                          Bytes(garbage.size()).data()) != 0)
        garbage.back() ^= 0x01;  // by chance a valid frame: spoil it
    garbage.push_back(HDLC_FLAG);
    return garbage;
}

void CReplyEncoder::AppendTcpReply(const Bytes& payload, uint64_t nowMs, std::vector<COutgoing>& out)
{
    AppendTcpFrameAt(payload, nowMs + ScaleWait(m_options.m_nReplyDelayMs), out);
}

void CReplyEncoder::AppendTcpFrameAt(const Bytes& payload, uint64_t dueMs, std::vector<COutgoing>& out)
{
    Bytes bytes;
    if (m_options.m_nGarbageBytes != 0) {
        const Bytes garbage = Garbage();
        bytes.insert(bytes.end(), garbage.begin(), garbage.end());
    }
    if (m_options.m_bDamagedFrames) {
        const Bytes damaged = EncodeDamagedFrame(payload);
        bytes.insert(bytes.end(), damaged.begin(), damaged.end());
    }
    const Bytes frame = EncodeFrame(payload);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    out.push_back({dueMs, std::move(bytes)});
}

void CReplyEncoder::AppendUdpReply(const Bytes& payload, uint64_t nowMs, std::vector<COutgoing>& out)
{
    const uint64_t due = nowMs + ScaleWait(m_options.m_nReplyDelayMs);
    if (m_options.m_bUdpDamaged)
        out.push_back({due, EncodeDamagedFrame(payload)});
    out.push_back({due, EncodeFrame(payload)});
}

}  // namespace sim
