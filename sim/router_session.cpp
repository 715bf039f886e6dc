/*
 * Handles one TCP connection, switching between a frame mode and a raw mode. In frame mode, bytes
 * go through the splitter, and each frame is HDLC-decoded. A download packet goes to the router
 * module and anything else is relayed through it, with any reply encoded into `out`. A begin
 * packet switches to raw mode, where the announced number of bytes is hashed, its first bytes are
 * kept, and nothing is parsed. EndImage closes raw mode in every case: when all bytes arrived, it
 * schedules the result packet; on timeout (OnTick, timed by NextDeadline) or close, it only
 * records the image as incomplete.
 */
#include "sim/router_session.h"

#include "common/hdlc.h"
#include "common/timing.h"
#include "sim/download_packet.h"
#include "sim/sim_log.h"

#include <algorithm>

namespace sim {

namespace {
// The longest frame the tool sends is a 4096-byte write block with every byte
// escaped (8209 bytes); anything longer is no frame of the protocol.
constexpr size_t kMaxFrameBytes = 16384;

// After its last image byte the tool restarts its reader and sets its filter
// for the result; a result divided down to a few milliseconds by
// --wait-divisor can come before that. So the divided delay has a floor
// (a delay given below it stays as given).
constexpr uint32_t kMinScaledResultDelayMs = 50;

// Example: a delay of 2000 that ScaleWait reduces to 20 becomes max(20, min(2000, 50)) = 50, while
// a given 30 becomes at least 30, never 50.
uint64_t ResultDelayMs(uint32_t delayMs)
{
    return std::max(ScaleWait(delayMs), std::min(delayMs, kMinScaledResultDelayMs));
}
}  // namespace

CRouterSession::CRouterSession(CRouterModule& router, uint32_t id)
    : m_router(router), m_nId(id), m_splitter(kMaxFrameBytes)
{
}

void CRouterSession::OnReceive(const uint8_t* data, size_t length, uint64_t nowMs, std::vector<COutgoing>& out)
{
    // Ends only because OnReceiveSome uses at least one byte whenever length is above zero.
    while (length > 0) {
        const size_t used = OnReceiveSome(data, length, nowMs, out);
        data += used;
        length -= used;
    }
}

size_t CRouterSession::OnReceiveSome(const uint8_t* data, size_t length, uint64_t nowMs, std::vector<COutgoing>& out)
{
    if (length == 0)
        return 0;
    if (m_bRaw) {
        // Takes no more than the image still needs, so bytes after the image's last byte are left
        // to the next call and parsed as frames.
        const uint64_t want = m_nAnnounced - m_nRawReceived;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(want, length));
        m_rawHash.Update(data, take);
        // Only the first m_head.size() bytes of the image are kept; a piece that runs past the end
        // of the head copies just the part that still fits.
        if (m_nRawReceived < m_head.size()) {
            const size_t headBytes = std::min(take, static_cast<size_t>(m_head.size() - m_nRawReceived));
            std::copy(data, data + headBytes, m_head.begin() + static_cast<ptrdiff_t>(m_nRawReceived));
        }
        m_nRawReceived += take;
        // Restarts the inactivity clock that OnTick and NextDeadline measure from.
        m_nLastRawMs = nowMs;
        if (m_nRawReceived == m_nAnnounced)
            EndImage(nowMs, true, &out);
        return take;
    }
    CFrameSplitter::Event event;
    // The splitter may stop at the end of one frame and leave the rest, which keeps it to one
    // frame (and so one reply) per call.
    const size_t used = m_splitter.Feed(data, length, &event);
    if (event == CFrameSplitter::Event::Overflow)
        m_router.Report().AddViolation(nowMs, "frame too long",
                                       "more than " + std::to_string(kMaxFrameBytes) +
                                           " bytes without a flag; skipped to the next flag");
    else if (event == CFrameSplitter::Event::Frame)
        OnFrame(nowMs, out);
    return used;
}

void CRouterSession::OnFrame(uint64_t nowMs, std::vector<COutgoing>& out)
{
    const Bytes& escaped = m_splitter.Frame();
    // Decoding writes into its own input, so it works on a copy; the splitter's frame stays as
    // received, and its size is what the violation below reports.
    m_payload.assign(escaped.begin(), escaped.end());
    const uint32_t n = HdlcDecode(m_payload.data(), static_cast<uint32_t>(m_payload.size()), m_payload.data());
    if (n == 0) {
        m_router.Report().AddViolation(nowMs, "bad frame",
                                       std::to_string(escaped.size()) +
                                           " bytes between flags are no valid frame (check sequence or length)");
        return;
    }
    SimLog(SimLogLevel::Debug, "connection %u: frame of %u bytes", m_nId, n);

    // n is above zero here, so the first decoded byte exists; it tells download packets from
    // frames for the wireless module.
    if (m_payload[0] == DOWNLOAD_PACKET_MARKER) {
        CDownloadPacket packet;
        switch (ParseDownloadPacket(m_payload.data(), n, &packet)) {
        case DownloadParse::WrongLength:
            m_router.Report().AddViolation(nowMs, "wrong request length",
                                           "download packet of " + std::to_string(n) + " bytes, expected 40");
            return;
        case DownloadParse::UnknownKind:
            m_router.Report().AddViolation(nowMs, "download packet", "unknown kind text");
            return;
        case DownloadParse::Ok:
            break;
        }
        // The module sees the begin packet before the session turns to raw mode.
        m_router.OnDownloadPacket(packet, nowMs);
        if (packet.m_command == SimCommand::RutBegin) {
            m_bRaw = true;
            // The begin packet's value is the image size; counters restart so that a second image
            // on the same connection is counted from zero.
            m_nAnnounced = packet.m_nValue;
            m_nRawReceived = 0;
            m_nLastRawMs = nowMs;
            // An empty image has no bytes to wait for, so it ends (and its result is scheduled) at
            // once.
            if (m_nAnnounced == 0)
                EndImage(nowMs, true, &out);
        }
        return;
    }

    // Every frame that is not a download packet goes through the router module; a reply is sent
    // only when the module returns one.
    const std::optional<Bytes> reply = m_router.Relay(m_payload.data(), n, nowMs);
    if (reply)
        m_router.Encoder().AppendTcpReply(*reply, nowMs, out);
}

void CRouterSession::EndImage(uint64_t nowMs, bool complete, std::vector<COutgoing>* out)
{
    // Raw mode ends first, so later bytes are parsed as frames again; FinishHex also resets the
    // hash for the next image.
    m_bRaw = false;
    CRouterImageRecord record;
    record.m_nTimeMs = nowMs;
    record.m_nAnnounced = m_nAnnounced;
    record.m_nReceived = m_nRawReceived;
    record.m_strSha256 = m_rawHash.FinishHex();
    record.m_bComplete = complete;
    // Only a complete image gets a result: OnTick and OnClose pass false and no output vector, so
    // they record the image but send nothing.
    if (complete && out != nullptr) {
        record.m_result = m_router.TakeImageResult();
        if (record.m_result) {
            Bytes packet = BuildRouterResultPacket(*record.m_result);
            // A ReplyLength fault on rut-begin cuts the result packet, or zero-pads it, to the
            // rule's length.
            if (auto rule = m_router.TakeFault(SimCommand::RutBegin, FaultKind::ReplyLength))
                packet.resize(rule->m_nValue, 0);
            m_router.Encoder().AppendTcpFrameAt(packet, nowMs + ResultDelayMs(m_router.Options().m_nResultDelayMs), *out);
            // Passes no more head bytes than were received, so an image shorter than the head
            // hands over only its real bytes.
            m_router.OnImageEnd(m_head.data(), static_cast<size_t>(std::min<uint64_t>(m_nRawReceived, m_head.size())),
                                *record.m_result, nowMs);
        }
    }
    SimLog(SimLogLevel::Info, "connection %u: router image %s, %llu of %u bytes, SHA-256 %s%s", m_nId,
           complete ? "received" : "incomplete", static_cast<unsigned long long>(m_nRawReceived), m_nAnnounced,
           record.m_strSha256.c_str(),
           record.m_result ? (", result " + std::to_string(*record.m_result)).c_str() : ", no result");
    m_router.Report().AddRouterImage(record);
    m_router.Report().AddStateChange(nowMs, complete ? "router image received" : "router image incomplete");
}

void CRouterSession::OnTick(uint64_t nowMs)
{
    // Times out once no raw byte has come for the scaled raw timeout; this is the same moment that
    // NextDeadline reports.
    if (m_bRaw && nowMs - m_nLastRawMs >= ScaleWait(m_router.Options().m_nRawTimeoutMs)) {
        m_router.Report().AddViolation(nowMs, "router image incomplete",
                                       std::to_string(m_nRawReceived) + " of " + std::to_string(m_nAnnounced) +
                                           " bytes, then nothing; back to frames");
        EndImage(nowMs, false, nullptr);
    }
}

void CRouterSession::OnClose(uint64_t nowMs)
{
    if (m_bRaw) {
        m_router.Report().AddViolation(nowMs, "router image incomplete",
                                       "connection closed after " + std::to_string(m_nRawReceived) + " of " +
                                           std::to_string(m_nAnnounced) + " bytes");
        EndImage(nowMs, false, nullptr);
    }
}

std::optional<uint64_t> CRouterSession::NextDeadline() const
{
    if (!m_bRaw)
        return std::nullopt;
    // Outside raw mode there is no deadline, which matches OnTick doing nothing then.
    return m_nLastRawMs + ScaleWait(m_router.Options().m_nRawTimeoutMs);
}

}  // namespace sim
