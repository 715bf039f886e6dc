/*
 * Simulates the wireless module answering diagnostic requests over TCP. Handle classifies a
 * request, completes any restart that is due, and checks the request's length. The fault plan may
 * then replace the answer; otherwise Execute answers, or Write for write blocks. The module is in
 * normal operation or the downloader, online or offline. Switches, resets and the router's forcing
 * start a restart that keeps it silent until m_nBackAtMs, after which FinishRestartIfDue applies
 * the pending mode. Downloads need an unlock, and accepted blocks mark firmware or dashboard as
 * written so that a later reset reports the after versions.
 */
#include "sim/wireless_module.h"

#include "common/timing.h"
#include "sim/diag_reply.h"
#include "sim/diag_request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t ERR_BAD_COMMAND = 0x13;
constexpr uint8_t ERR_BAD_LENGTH = 0x15;
constexpr uint8_t ERR_BAD_MODE = 0x18;
constexpr uint8_t MODE_OFFLINE = 1;
constexpr uint8_t NV_NO_VALID_BACKUP = 2;

// Gives the short reply text of the report's command list. No reply is "none", and a three-byte
// NAK is the refusal text. A reply led by one of the listed codes is named by that code, and any
// other reply by its size.
std::string DescribeReply(const std::optional<Bytes>& reply)
{
    if (!reply)
        return "none";
    char text[48];
    // An empty reply reads as first byte 0, so it falls through to "0 bytes".
    const uint8_t first = reply->empty() ? 0 : (*reply)[0];
    if (reply->size() == 3 && first == DIAG_REPLY_NAK)
        return "refusal 0x03";
    if (first == 0x13 || first == 0x14 || first == 0x15 || first == 0x18) {
        std::snprintf(text, sizeof text, "error 0x%02X", first);
        return text;
    }
    std::snprintf(text, sizeof text, "%zu bytes", reply->size());
    return text;
}

bool AllZero(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

const char* ModeName(CWirelessModule::Mode mode)
{
    return mode == CWirelessModule::Mode::Downloader ? "downloader" : "normal operation";
}

// Starting in the downloader also means starting offline, whatever the offline option says. The
// versions are copied so that a reset can replace them without touching the options.
CWirelessModule::CWirelessModule(const CSimOptions& options, CFaultPlan& faults, CSimReport& report)
    : m_options(options),
      m_faults(faults),
      m_report(report),
      m_mode(options.m_bStartInDownloader ? Mode::Downloader : Mode::Normal),
      m_bOffline(options.m_bStartOffline || options.m_bStartInDownloader),
      m_strFirmwareVersion(options.m_strFirmwareVersion),
      m_strDashboardVersion(options.m_strDashboardVersion)
{
}

void CWirelessModule::State(uint64_t nowMs, const std::string& text) { m_report.AddStateChange(nowMs, text); }

// Polling also completes a restart that has fallen due, so the caller sees the new mode at once.
bool CWirelessModule::IsAnswering(uint64_t nowMs)
{
    FinishRestartIfDue(nowMs);
    return !m_bRestarting;
}

// A restart that is already due completes, with its state line, before the new one. A restart that
// is still pending has its target mode and return time replaced.
void CWirelessModule::ForceIntoDownloader(uint64_t nowMs)
{
    FinishRestartIfDue(nowMs);
    Restart(Mode::Downloader, nowMs, "the router's forcing download mode");
}

void CWirelessModule::Restart(Mode next, uint64_t nowMs, const char* why)
{
    ++m_nRestarts;
    m_bRestarting = true;
    m_nextMode = next;
    m_nBackAtMs = nowMs + ScaleWait(m_options.m_nRestartMs);
    // A restart drops the unlock, so each new download needs a new unlock.
    m_bUnlocked = false;
    // m_bNeverBack is sticky. With the option at 2, the second restart leaves the module silent
    // for good, because FinishRestartIfDue returns early from then on. With the option at 0 it
    // never fires.
    m_bNeverBack = m_bNeverBack || (m_options.m_nNeverBackRestart != 0 && m_nRestarts == m_options.m_nNeverBackRestart);
    State(nowMs, std::string("module restarting after ") + why + " (restart " + std::to_string(m_nRestarts) +
                     (m_bNeverBack ? "; it will not come back)" : ")"));
}

void CWirelessModule::FinishRestartIfDue(uint64_t nowMs)
{
    if (!m_bRestarting || m_bNeverBack || nowMs < m_nBackAtMs)
        return;
    m_bRestarting = false;
    m_mode = m_nextMode;
    // Normal operation starts online; a downloader counts as offline.
    m_bOffline = m_mode == Mode::Downloader;
    // A backup that exists counts as restored once the module returns to normal operation.
    if (m_mode == Mode::Normal && m_bNvBackup)
        m_bNvRestored = true;
    // The state line is stamped with the return time, not with the later time of the call that
    // noticed it.
    State(m_nBackAtMs, std::string("module answering in ") + ModeName(m_mode));
}

std::optional<Bytes> CWirelessModule::Handle(const uint8_t* request, size_t length, uint64_t nowMs)
{
    const SimCommand command = ClassifyDiagRequest(request, length);
    // The due restart is completed before the silence check, so a request arriving exactly at
    // m_nBackAtMs is answered.
    FinishRestartIfDue(nowMs);

    std::optional<Bytes> reply;
    // While restarting, even unknown or wrongly sized requests get no reply and raise no
    // violation.
    if (m_bRestarting) {
        m_report.AddCommand(nowMs, "tcp", command, length, "none (module restarting)");
        return std::nullopt;
    }
    if (command == SimCommand::HandShakeSync) {
        m_report.AddCommand(nowMs, "tcp", command, length, "none");
        return std::nullopt;
    }
    if (command == SimCommand::Unknown) {
        char detail[64];
        // An empty request reports first byte 0.
        std::snprintf(detail, sizeof detail, "first byte 0x%02X, %zu bytes", length ? request[0] : 0, length);
        m_report.AddViolation(nowMs, "unknown diagnostic command", detail);
        reply = BuildErrorReply(ERR_BAD_COMMAND, request, length);
        m_report.AddCommand(nowMs, "tcp", command, length, DescribeReply(reply));
        return reply;
    }
    const size_t expected = DiagRequestLength(command);
    // A zero from DiagRequestLength skips the length check.
    if (expected != 0 && length != expected) {
        m_report.AddViolation(nowMs, "wrong request length",
                              std::string(SimCommandName(command)) + ": " + std::to_string(length) +
                                  " bytes, expected " + std::to_string(expected));
        reply = BuildErrorReply(ERR_BAD_LENGTH, request, length);
        m_report.AddCommand(nowMs, "tcp", command, length, DescribeReply(reply));
        return reply;
    }

    // Writes skip the faults below because Write applies its own, some of them keyed to the block
    // number.
    if (command == SimCommand::Write) {
        reply = Write(request, length, nowMs);
    } else if (m_faults.Take(command, FaultKind::NoAnswer)) {
        reply = std::nullopt;
    } else if (auto rule = m_faults.Take(command, FaultKind::ErrorReply)) {
        reply = BuildRejection(static_cast<uint8_t>(rule->m_nValue), request, length);
    } else {
        reply = Execute(command, request, length, nowMs);
    }
    if (reply) {
        // A ReplyLength fault truncates the reply or pads it with zeros to the rule's value, error
        // replies and refusals included. For example, value 4 keeps the first 4 bytes of a 10-byte
        // reply.
        if (auto rule = m_faults.Take(command, FaultKind::ReplyLength))
            reply->resize(rule->m_nValue, 0);
    }
    // Every write is in the write block list too; its command line is debug only.
    m_report.AddCommand(nowMs, "tcp", command, length, DescribeReply(reply));
    return reply;
}

std::optional<Bytes> CWirelessModule::Execute(SimCommand command, const uint8_t* request, size_t length,
                                              uint64_t nowMs)
{
    const bool downloader = m_mode == Mode::Downloader;
    switch (command) {
    case SimCommand::HandShake: {
        // Nonzero reserved bytes are only reported; the handshake is still answered.
        if (!AllZero(request + 1, 2) || !AllZero(request + 7, length - 7))
            m_report.AddViolation(nowMs, "handshake request", "bytes 1-2 or 7-132 are not zero");
        // A HandshakeStatus fault supplies the status byte; otherwise it is 0.
        const auto status = m_faults.Take(command, FaultKind::HandshakeStatus);
        return BuildHandshakeReply(request, status ? static_cast<uint8_t>(status->m_nValue) : 0, downloader,
                                   m_bOffline);
    }
    case SimCommand::BoardVersion:
        if (downloader)
            return BuildErrorReply(ERR_BAD_MODE, request, length);
        return BuildBoardVersionReply(m_strFirmwareVersion);
    case SimCommand::IsoVersion:
        if (downloader)
            return BuildErrorReply(ERR_BAD_MODE, request, length);
        if (!AllZero(request + 4, length - 4))
            m_report.AddViolation(nowMs, "dashboard version request", "bytes 4-35 are not zero");
        // With the no-dashboard-version option, the reply is built from a null version.
        return BuildIsoVersionReply(m_options.m_bNoDashboardVersion ? nullptr : &m_strDashboardVersion);
    case SimCommand::SwitchToDownloader:
        if (downloader)
            return BuildErrorReply(ERR_BAD_MODE, request, length);
        // Restart only sets state, so this reply still goes out. Only the requests that follow
        // meet the silence.
        Restart(Mode::Downloader, nowMs, "a switch to the downloader");
        return BuildSingleByteReply(0x3A);
    case SimCommand::ChangeMode:
        if (downloader)
            return BuildErrorReply(ERR_BAD_MODE, request, length);
        if (request[2] != 0)
            m_report.AddViolation(nowMs, "change mode request", "byte 2 is not zero");
        // A state line is written only on a real change. Every mode value other than MODE_OFFLINE
        // counts as online.
        if ((request[1] == MODE_OFFLINE) != m_bOffline) {
            m_bOffline = request[1] == MODE_OFFLINE;
            State(nowMs, m_bOffline ? "module offline" : "module online (mode " + std::to_string(request[1]) + ")");
        }
        return BuildEchoReply(request, length);
    case SimCommand::Reset:
        // Coming back in normal operation, the module runs what was written.
        if (!m_options.m_bStillInDownloader && !m_options.m_bKeepVersions) {
            if (m_bFirmwareWritten) {
                m_strFirmwareVersion = m_options.m_strFirmwareVersionAfter;
                State(nowMs, "new firmware written: version \"" + m_strFirmwareVersion + "\" after the restart");
            }
            if (m_bDashboardWritten) {
                m_strDashboardVersion = m_options.m_strDashboardVersionAfter;
                State(nowMs, "new dashboard written: version \"" + m_strDashboardVersion + "\" after the restart");
            }
        }
        // The written marks are cleared on every reset, so a later reset cannot apply them twice.
        m_bFirmwareWritten = false;
        m_bDashboardWritten = false;
        Restart(m_options.m_bStillInDownloader ? Mode::Downloader : Mode::Normal, nowMs, "a reset");
        return BuildSingleByteReply(DIAG_REPLY_ACK);
    case SimCommand::Unlock:
        if (!downloader) {
            m_report.AddViolation(nowMs, "unlock outside the downloader", "the module is in normal operation");
            return BuildRefusal(request, length);
        }
        // Without an unlock code option, any code is accepted. Otherwise the 8 bytes after the
        // command byte must match.
        if (m_options.m_unlockCode && std::memcmp(request + 1, m_options.m_unlockCode->data(), 8) != 0) {
            m_report.AddViolation(nowMs, "wrong unlock code", "the code does not match --unlock-code");
            return BuildRefusal(request, length);
        }
        // A successful unlock starts a fresh download: the block count, the last address and the
        // written marks all reset, and the report opens a new download entry.
        m_bUnlocked = true;
        m_nBlockNumber = 0;
        m_lastWriteAddress.reset();
        m_bFirmwareWritten = false;
        m_bDashboardWritten = false;
        m_report.BeginWirelessDownload(nowMs);
        State(nowMs, "downloader unlocked");
        return BuildSingleByteReply(DIAG_REPLY_ACK);
    case SimCommand::NvBackup:
    case SimCommand::NvRestore: {
        const bool restore = command == SimCommand::NvRestore;
        if (downloader)
            return BuildErrorReply(ERR_BAD_MODE, request, length);
        // Bytes 4 and 5 must be equal, and bytes 6 and 7 zero. A mismatch is only reported.
        if (request[5] != request[4] || !AllZero(request + 6, 2))
            m_report.AddViolation(nowMs, "NV request", "bytes 4-7 are not m m 00 00");
        // A configured NV failure wins even over the missing-backup answer.
        if (const auto failure = m_faults.Take(command, FaultKind::NvFailure))
            return BuildNvReply(restore, static_cast<uint8_t>(failure->m_nValue));
        if (restore && !m_bNvBackup)
            return BuildNvReply(true, NV_NO_VALID_BACKUP);
        if (restore) {
            m_bNvRestored = true;
            State(nowMs, "NV restored");
        } else {
            // A new backup waits to be restored, whatever became of an earlier one.
            m_bNvBackup = true;
            m_bNvRestored = false;
            State(nowMs, "NV backed up");
        }
        return BuildNvReply(restore, 0);
    }
    case SimCommand::NvRestoreStatus:
        if (downloader)
            return BuildErrorReply(ERR_BAD_MODE, request, length);
        // The restore status option overrides the computed pair.
        if (m_options.m_restoreStatus)
            return BuildNvRestoreStatusReply((*m_options.m_restoreStatus)[0], (*m_options.m_restoreStatus)[1]);
        // After a backup with no restore, the pair is 1,1. After the restore it is 1,0, and with
        // no backup ever made it is 0,0.
        return BuildNvRestoreStatusReply(m_bNvBackup ? 1 : 0, m_bNvBackup && !m_bNvRestored ? 1 : 0);
    default:
        return BuildErrorReply(ERR_BAD_COMMAND, request, length);
    }
}

std::optional<Bytes> CWirelessModule::Write(const uint8_t* request, size_t length, uint64_t nowMs)
{
    CWriteRequest write;
    std::string problem;
    // An unparsable block is refused and reported only as a violation, never in the write block
    // list.
    if (!ParseWriteRequest(request, length, &write, &problem)) {
        m_report.AddViolation(nowMs, "bad write block", problem);
        return BuildRefusal(request, length);
    }
    // Consecutive writes to one address count as one block, so a retry keeps its number. For
    // example, addresses A, A, B give blocks 1, 1, 2. Block-keyed faults therefore hit a retried
    // block again. Refused writes are numbered too.
    if (!m_lastWriteAddress || *m_lastWriteAddress != write.m_nAddress)
        ++m_nBlockNumber;
    m_lastWriteAddress = write.m_nAddress;

    std::optional<Bytes> reply;
    bool accepted = false;
    // A write is refused unless the module is both in the downloader and unlocked.
    if (m_mode != Mode::Downloader || !m_bUnlocked) {
        m_report.AddViolation(nowMs, "write before unlock",
                              m_mode != Mode::Downloader ? "the module is in normal operation"
                                                         : "the downloader is not unlocked");
        reply = BuildRefusal(request, length);
    } else if (m_faults.Take(SimCommand::Write, FaultKind::NoAckBlock, m_nBlockNumber) ||
               m_faults.Take(SimCommand::Write, FaultKind::NoAnswer)) {
        reply = std::nullopt;
    } else if (m_faults.Take(SimCommand::Write, FaultKind::RefuseBlock, m_nBlockNumber)) {
        reply = BuildRefusal(request, length);
    } else if (auto rule = m_faults.Take(SimCommand::Write, FaultKind::ErrorReply)) {
        reply = BuildRejection(static_cast<uint8_t>(rule->m_nValue), request, length);
    } else {
        accepted = true;
        (write.m_nAddress >= m_options.m_nDashboardAddress ? m_bDashboardWritten : m_bFirmwareWritten) = true;
        reply = BuildWriteAck(write.m_nAddress);
    }
    // Every parsed block is reported, accepted or not. Only accepted ones add bytes to the
    // reassembled image.
    m_report.AddWriteBlock(nowMs, write.m_nAddress, write.m_pData, write.m_nLength, accepted);
    return reply;
}

}  // namespace sim
