// The nine diagnostic operations of CDiagCaller: each sets its filter, runs
// Execute with its request and reads its fields from the reply. Texts read
// from the module go into the log as the argument of a "%s", never as the
// format, so a percent sign in them is logged as it is.

#include "common/text_codec.h"
#include "common/upgrade_log.h"
#include "diag/diag_caller.h"
#include "diag/diag_timeouts.h"
#include "transport/framed_channel.h"

#include <optional>
#include <string>

namespace {

constexpr const char* TEXT_FAILED_TO_READ = "Failed to read";
constexpr const char* TEXT_NO_VERSION = "No version";
constexpr const char* NAME_BACKUP_NV = "Backup NV";
constexpr const char* NAME_RESTORE_NV = "Restore NV";

// Leaves the caller's string alone when no target is passed, so every operation here accepts a
// null pstrVersion.
void SetText(std::string* target, const std::string& text)
{
    if (target != nullptr)
        *target = text;
}

}  // namespace

// Reports through two out-flags whether the module is in its downloader and whether it is offline.
// It returns 1 only for an Accepted reply; a failed exchange and each kind of rejected reply
// return 0 and log their own reason.
int CDiagCaller::DIAG_HandShake(int leadingFlag, int* pbInDownloader, int* pbOffline)
{
    int bInDownloader = 1;
    int bOffline = 1;
    // Both flags read 1 until a handshake succeeds, the downloader flag first.
    if (pbInDownloader != nullptr)
        *pbInDownloader = bInDownloader;
    if (pbOffline != nullptr)
        *pbOffline = bOffline;

    if (!Run(BuildHandShakeCommand(leadingFlag))) {
        AppendLogLine(*m_pLog, "DIAG_HandShake: Write or Read Fail");
        return 0;
    }
    // The reply is checked against the same marker the request carried, so a reply with other
    // bytes there is a FormatError. For example, a 10-byte reply stops at TooShort before any
    // field is read.
    const CHandShakeReply reply = ParseHandShakeReply(m_resp, m_nRespLen, DIAG_HANDSHAKE_MARKER);
    switch (reply.outcome) {
    case HandShakeOutcome::TooShort:
        AppendLogLine(*m_pLog, "DIAG_HandShake: Response Length = %d (too short)", static_cast<int>(m_nRespLen));
        return 0;
    case HandShakeOutcome::FormatError:
        AppendLogLine(*m_pLog, "DIAG_HandShake: Response's format error");
        return 0;
    case HandShakeOutcome::StatusError:
        AppendLogLine(*m_pLog, "DIAG_HandShake: status = %d", static_cast<int>(reply.nStatus));
        return 0;
    case HandShakeOutcome::Accepted:
        break;
    }
    // The out-flags take the reply's bytes 14 and 15 only here. Every failure path above leaves
    // them at 1.
    bInDownloader = reply.bInDownloader;
    bOffline = reply.bOffline;
    if (pbInDownloader != nullptr)
        *pbInDownloader = bInDownloader;
    if (pbOffline != nullptr)
        *pbOffline = bOffline;
    AppendLogLine(*m_pLog, "DIAG_HandShake: (%d,%d)", bInDownloader, bOffline);
    return 1;
}

// On failure the target gets TEXT_FAILED_TO_READ rather than being left as it was, so a caller
// that shows the string has text to display.
int CDiagCaller::DIAG_QueryBoardVersion(std::string* pstrVersion)
{
    std::optional<std::string> text;
    // A failed exchange and a reply that is not 66 bytes long both leave text empty, so both take
    // the same failure branch and log the same line.
    if (Run(BuildQueryBoardVersionCommand()))
        text = ParseBoardVersionReply(m_resp, m_nRespLen);
    if (!text) {
        SetText(pstrVersion, TEXT_FAILED_TO_READ);
        AppendLogLine(*m_pLog, "DIAG_QueryBoardVersion: Write or Read Fail");
        return 0;
    }
    // The module's 8-bit text is in the locale's codeset; the program's is UTF-8.
    const std::string version = ConvertFromLocaleCodeset(*text);
    SetText(pstrVersion, version);
    AppendLogLine(*m_pLog, "Firmware Version: %s", version.c_str());
    return 1;
}

int CDiagCaller::DIAG_QueryISOVersion(std::string* pstrVersion)
{
    std::optional<CIsoVersionReply> reply;
    if (Run(BuildQueryIsoVersionCommand()))
        reply = ParseIsoVersionReply(m_resp, m_nRespLen);
    if (!reply) {
        SetText(pstrVersion, TEXT_FAILED_TO_READ);
        AppendLogLine(*m_pLog, "DIAG_QueryISOVersion: Write or Read Fail");
        return 0;
    }
    // A 260-byte reply whose byte 4 is nonzero still returns 1, because the module did answer. The
    // target reads TEXT_NO_VERSION and nothing is logged.
    if (!reply->bHasVersion) {
        SetText(pstrVersion, TEXT_NO_VERSION);
        return 1;
    }
    const std::string version = ConvertFromLocaleCodeset(reply->strText);
    SetText(pstrVersion, version);
    AppendLogLine(*m_pLog, "Dashboard Version: %s", version.c_str());
    return 1;
}

// No field of the reply is read. The command's filter prefix and the 1-byte length Execute
// requires are the only test of it, as they are for DIAG_ChangeMode and DIAG_Reset.
int CDiagCaller::DIAG_SwitchToDownloader()
{
    if (Run(BuildSwitchToDownloaderCommand()))
        return 1;
    AppendLogLine(*m_pLog, "DIAG_SwitchToDownloader: Write or Read Fail");
    return 0;
}

int CDiagCaller::DIAG_ChangeMode(uint8_t mode)
{
    if (Run(BuildChangeModeCommand(mode)))
        return 1;
    AppendLogLine(*m_pLog, "DIAG_ChangeMode: Write or Read Fail");
    return 0;
}

int CDiagCaller::DIAG_Reset()
{
    if (Run(BuildResetCommand()))
        return 1;
    AppendLogLine(*m_pLog, "DIAG_Reset: Write or Read Fail");
    return 0;
}

// Sets the filter and calls Execute directly rather than through Run. This lets the sync frame go
// out after the filter is in place and before the first try of the unlock request.
int CDiagCaller::DIAG_Unlock(const DiagUnlockCode& unlockCode)
{
    const CDiagCommand command = BuildUnlockCommand(unlockCode);
    SetExpectedResponse(command);
    // Sent once before the tries, with the leading flag; its result is not
    // looked at and no reply to it is read.
    const uint8_t sync = DIAG_UNLOCK_SYNC_BYTE;
    m_pChannel->Write(0, &sync, 1, command.bLeadingFlag, DIAG_SEND_TIMEOUT_MS);
    if (Execute(command.abRequest.data(), command.nRequestLen, command.nExpectedLen, command.bLeadingFlag,
                command.nReadTimeoutMs))
        return 1;
    AppendLogLine(*m_pLog, "DIAG_Unlock: Write or Read Fail");
    return 0;
}

// Backup and restore share one request layout and one reply layout. bBackup changes only the mode
// bytes of the request and the name in the log lines.
int CDiagCaller::DIAG_NV_BackupRestore(bool bBackup)
{
    const char* name = bBackup ? NAME_BACKUP_NV : NAME_RESTORE_NV;
    std::optional<CNvReply> reply;
    if (Run(BuildNvBackupRestoreCommand(bBackup)))
        reply = ParseNvBackupRestoreReply(m_resp, m_nRespLen);
    if (!reply) {
        AppendLogLine(*m_pLog, "%s: Write or Read Fail", name);
        return 0;
    }
    // Success needs both byte 5 and byte 6 to be zero. For example, 00 04 fails with code 4.
    if (reply->Succeeded())
        return 1;
    // A failure code outside 1 to 4 still returns 0, but no log line is written here.
    if (const char* text = NvFailureText(reply->nCode))
        AppendLogLine(*m_pLog, "%s: %s", name, text);
    return 0;
}

int CDiagCaller::DIAG_NV_QueryRestoreStatus()
{
    std::optional<NvRestoreStatus> status;
    if (Run(BuildNvQueryRestoreStatusCommand()))
        status = ParseNvRestoreStatusReply(m_resp, m_nRespLen);
    if (!status) {
        AppendLogLine(*m_pLog, "DIAG_NV_QueryRestoreStatus: Write or Read Fail");
        return 0;
    }
    // NoBackup and Restored both return 1, so having no backup to restore does not fail the step.
    // Only RestoreFailed reaches the failure log below.
    switch (*status) {
    case NvRestoreStatus::NoBackup:
        AppendLogLine(*m_pLog, "DIAG_NV_QueryRestoreStatus: No Backup to Restore");
        return 1;
    case NvRestoreStatus::Restored:
        AppendLogLine(*m_pLog, "DIAG_NV_QueryRestoreStatus: Restore Success");
        return 1;
    case NvRestoreStatus::RestoreFailed:
        break;
    }
    AppendLogLine(*m_pLog, "DIAG_NV_QueryRestoreStatus: Restore Fail");
    return 0;
}
