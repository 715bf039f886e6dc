// The wireless module's two rows. The module is reached only through the
// router: diagnostic commands travel on the engine's channel and the router
// relays them; router commands over UDP tell when the module answers and put
// it into and out of the router's forcing download mode.
//
// The module's modes as a row drives them: online, offline, its downloader
// (after which the row waits until it answers again), unlocked, blocks
// written, restart into normal operation (another wait).

#include "engine/upgrade_engine.h"

#include "common/chunker.h"
#include "common/hdlc.h"
#include "common/timing.h"
#include "diag/diag_write_block.h"
#include "engine/engine_timeouts.h"
#include "packages/upgrade_item.h"
#include "resources/string_table.h"
#include "transport/router_packet.h"
#include "transport/router_udp_client.h"

#include <array>
#include <memory>
#include <new>

namespace {

constexpr const char* kEnterForcingText = "Enter Forcing Download Mode ...";
constexpr int kCheckNvRestorePasses = 2;
constexpr int kCheckNvRestoreReads = 2;

}  // namespace

// The largest block frame fits the channel's transmit buffer.
static_assert(DIAG_WRITE_FRAME_MAX <= TX_BUFFER_SIZE);

int CUpgradeEngine::UpgradeWirelessFirmware()
{
    m_nRow = IMAGE_FIRMWARE;
    SetPercent(0);
    // A failed handshake leaves both flags at 1: the row goes on as for a
    // module that is offline and in its downloader.
    HandShakeModule();

    if (!m_bInDownloader) {
        ShowStep(IDS_BACKING_UP_NV, COLOR_STEP);
        if (!m_diag.DIAG_NV_BackupRestore(true)) {
            m_nResult = IDS_NV_BACKUP_FAILED;
            return 0;
        }
    } else {
        AppendLogLine(m_log, "Have Enter Downloader Mode");
    }

    if (!EnterDownloader() || !DownloadImage(g_UpgradeItems[IMAGE_FIRMWARE].m_binFile) || !RestartModule()
        || !WaitForModuleRestart())
        return 0;

    if (m_bInDownloader) {
        m_nResult = IDS_NV_RESTORE_CHECK_FAILED;
        AppendLogLine(m_log, "Still in downloader after reboot");
        return 0;
    }
    if (!CheckNvRestore()) {
        m_nResult = IDS_NV_RESTORE_CHECK_FAILED;
        return 0;
    }
    // The version is only read: an older one still passes.
    if (!m_diag.DIAG_QueryBoardVersion(nullptr)) {
        m_nResult = IDS_VERSION_CHECK_FAILED;
        return 0;
    }
    return 1;
}

int CUpgradeEngine::UpgradeDashboard()
{
    // The "%" column keeps what it had until a wait or a block sets it.
    m_nRow = IMAGE_DASHBOARD;
    HandShakeModule();
    if (!EnterDownloader() || !DownloadImage(g_UpgradeItems[IMAGE_DASHBOARD].m_binFile) || !RestartModule()
        || !WaitForModuleRestart())
        return 0;
    if (m_bInDownloader || !m_diag.DIAG_QueryISOVersion(nullptr)) {
        m_nResult = IDS_VERSION_CHECK_FAILED;
        return 0;
    }
    return 1;
}

// A failure stores no result: the row goes on, and a later step that fails
// gives the row its own result, while a row whose every later step succeeds
// shows success. (Storing "Handshake failed" would show such a row as failed,
// and carry the failure into the dashboard row.)
int CUpgradeEngine::HandShakeModule()
{
    WaitForModule(MODULE_WAIT_SHORT_MS);
    if (m_diag.DIAG_HandShake(0, &m_bInDownloader, &m_bOffline))
        return 1;
    if (EnterForcingDownloadMode()) {
        WaitForModule(MODULE_WAIT_SHORT_MS);
        if (m_diag.DIAG_HandShake(1, &m_bInDownloader, &m_bOffline))
            return 1;
    }
    AppendLogLine(m_log, "HandShakeModule: the module did not answer the handshake");
    return 0;
}

int CUpgradeEngine::EnterDownloader()
{
    if (!m_bOffline) {
        ShowStep(IDS_ACCESSING_OFFLINE, COLOR_STEP);
        // A refusal is passed over: the switch below decides.
        if (m_diag.DIAG_ChangeMode(1))
            SleepMs(OFFLINE_SETTLE_MS);
    }
    if (!SendDownloadPkt(m_bInDownloader ? DOWNLOAD_PKT_FWT_FORCE : DOWNLOAD_PKT_FWT_BEGIN, 0))
        return 0;
    if (m_bInDownloader)
        return 1;
    ShowStep(IDS_SWITCHING_DOWNLOADING, COLOR_STEP);
    if (!m_diag.DIAG_SwitchToDownloader()) {
        m_nResult = IDS_SWITCH_DOWNLOADING_FAILED;
        return 0;
    }
    return WaitForModuleRestart();
}

int CUpgradeEngine::DownloadImage(const CBinFile& binFile)
{
    if (binFile.m_units.empty() || binFile.m_units.size() != binFile.m_extents.size()) {
        AppendLogLine(m_log, "DownloadImage: the package holds no unit");
        m_nResult = IDS_DOWNLOAD_FAILED;
        return 0;
    }
    if (!UnlockModule(binFile.m_units[0].abUnlockCode))
        return 0;
    ShowStep(m_nRow == IMAGE_FIRMWARE ? IDS_DOWNLOADING_FIRMWARE : IDS_DOWNLOADING_DASHBOARD, COLOR_STEP);

    uint64_t total = 0;
    for (const UnitHeader& unit : binFile.m_units)
        total += unit.dwDataLength;
    uint64_t done = 0;

    for (size_t unit = 0; unit < binFile.m_units.size(); ++unit) {
        // Each unit starts at its own load address, wherever the one before ended.
        const uint32_t loadAddress = binFile.m_units[unit].dwLoadAddress;
        const UnitExtent& extent = binFile.m_extents[unit];
        for (const Chunk& block : CChunks(binFile.m_pData + extent.nOffset, extent.nLength, DIAG_WRITE_BLOCK)) {
            const uint32_t address = loadAddress + block.nOffset;
            const uint32_t frameLength = PackWriteCommand(address, block.nLength, block.pData);
            if (frameLength == 0)
                AppendLogLine(m_log, "Unit%d Block%d: no memory for the frame", static_cast<int>(unit) + 1,
                              static_cast<int>(block.nNumber));
            if (frameLength == 0
                || !WriteBlock(address, frameLength, static_cast<uint32_t>(unit) + 1, block.nNumber)) {
                m_nResult = IDS_DOWNLOAD_FAILED;
                return 0;
            }
            done += block.nLength;
            SetPercent(static_cast<int32_t>(done * 100 / total));
        }
    }

    if (m_bForceLoad)
        LeaveForcingDownloadMode();
    return 1;
}

int CUpgradeEngine::WriteBlock(uint32_t address, uint32_t frameLength, uint32_t unit, uint32_t block)
{
    // This block's acknowledgement (or a refusal) only; set once, so a late
    // acknowledgement of an earlier try of the same block accepts it too. The
    // filter and its reset are one step: a late duplicate acknowledgement of
    // the block before, arriving meanwhile, cannot wake this block's wait.
    const DiagWriteAckPrefix prefix = BuildDiagWriteAckPrefix(address);
    m_channel.m_queue.SetFilter(prefix.data(), DIAG_WRITE_REPLY_SIZE);

    for (int nTry = 1; nTry <= DIAG_WRITE_TRIES; ++nTry) {
        if (!m_channel.Write(1, m_channel.m_txBuffer.get(), frameLength, 0, DIAG_WRITE_SEND_TIMEOUT_MS)) {
            AppendLogLine(m_log, "DIAG_Write#%d> Write Fail", nTry);
            continue;
        }
        if (!m_channel.Read(m_diag.m_resp, DIAG_WRITE_REPLY_SIZE, &m_diag.m_nRespLen, DIAG_WRITE_READ_TIMEOUT_MS)) {
            AppendLogLine(m_log, "DIAG_Write#%d> Read Fail", nTry);
            continue;
        }
        switch (ClassifyDiagWriteReply(address, m_diag.m_resp, m_diag.m_nRespLen)) {
        case DiagWriteReply::Acknowledged:
            return 1;
        case DiagWriteReply::Refused:
            AppendLogLine(m_log, "DIAG_Write#%d> Exec Fail", nTry);
            break;
        case DiagWriteReply::Incomplete:
            AppendLogLine(m_log, "DIAG_Write#%d> Read Fail", nTry);
            break;
        }
    }
    AppendLogLine(m_log, "Unit%d Block%d: Download Fail", static_cast<int>(unit), static_cast<int>(block));
    return 0;
}

uint32_t CUpgradeEngine::PackWriteCommand(uint32_t address, uint32_t length, const uint8_t* data)
{
    // The handshakes before a download make the buffer; a run whose every
    // handshake failed to go out may not have it yet.
    if (!m_channel.m_txBuffer) {
        m_channel.m_txBuffer.reset(new (std::nothrow) uint8_t[TX_BUFFER_SIZE]);
        if (!m_channel.m_txBuffer)
            return 0;
    }
    return BuildDiagWriteFrame(m_channel.m_txBuffer.get(), TX_BUFFER_SIZE, address, data, length);
}

int CUpgradeEngine::UnlockModule(const DiagUnlockCode& unlockCode)
{
    ShowStep(IDS_UNLOCKING_WIRELESS, COLOR_STEP);
    if (m_diag.DIAG_Unlock(unlockCode))
        return 1;
    if (EnterForcingDownloadMode()) {
        WaitForModule(MODULE_WAIT_SHORT_MS);
        if (m_diag.DIAG_Unlock(unlockCode))
            return 1;
    }
    m_nResult = IDS_UNLOCK_FAILED;
    return 0;
}

int CUpgradeEngine::RestartModule()
{
    ShowStep(IDS_RESTARTING_WIRELESS, COLOR_STEP);
    if (m_diag.DIAG_Reset())
        return 1;
    m_nResult = IDS_RESTART_FAILED;
    return 0;
}

int CUpgradeEngine::WaitForModuleRestart()
{
    ShowStep(IDS_PREPARING_WIRELESS, COLOR_STEP);
    SetPercent(0);
    if (!WaitForModule(MODULE_WAIT_RESTART_MS)) {
        m_nResult = IDS_RESTART_TIMEOUT;
        AppendLogLine(m_log, "Waiting: First Check Fail");
        return 0;
    }
    SetPercent(30);
    SleepMs(MODULE_RESTART_SETTLE_MS);
    SetPercent(50);
    if (!WaitForModule(MODULE_WAIT_RESTART_MS)) {
        m_nResult = IDS_RESTART_TIMEOUT;
        AppendLogLine(m_log, "Waiting: Second Check Fail");
        return 0;
    }
    SetPercent(70);
    // A lone flag closes whatever the module may have half-received.
    const uint8_t flag = HDLC_FLAG;
    m_channel.Write(1, &flag, 1, 0, DIAG_WRITE_SEND_TIMEOUT_MS);
    for (int nTry = 1; nTry <= RESTART_HANDSHAKE_TRIES; ++nTry) {
        if (m_diag.DIAG_HandShake(0, &m_bInDownloader, &m_bOffline)) {
            SetPercent(100);
            return 1;
        }
    }
    m_nResult = IDS_RESTART_TIMEOUT;
    AppendLogLine(m_log, "Waiting: Handshake failed");
    return 0;
}

int CUpgradeEngine::CheckNvRestore()
{
    ShowStep(IDS_CHECK_NV_RESTORE, COLOR_STEP);
    for (int pass = 0; pass < kCheckNvRestorePasses; ++pass) {
        for (int nTry = 1; nTry <= kCheckNvRestoreReads; ++nTry) {
            AppendLogLine(m_log, "  Try%d: Reading restored status ...", nTry);
            if (m_diag.DIAG_NV_QueryRestoreStatus())
                return 1;
        }
        if (m_diag.DIAG_NV_BackupRestore(false))
            return 1;
    }
    return 0;
}

int CUpgradeEngine::WaitForModule(uint32_t limitMs)
{
    // The limit is measured on the tick count, so it is divided like the waits.
    const uint32_t limit = ScaleWait(limitMs);
    const uint32_t start = GetTickCount();
    CRouterUdpClient client(m_RouterIp, m_nRouterPort);
    for (;;) {
        SleepMs(MODULE_CHECK_PAUSE_MS);
        client.m_request = BuildRouterRequest(ROUTER_CMD_CHECK, m_RouterIp, m_RouterMac);
        if (client.Transact(MODULE_CHECK_REPLY_TIMEOUT_MS))
            return 1;
        if (GetTickCount() - start > limit)
            return 0;
    }
}

int CUpgradeEngine::EnterForcingDownloadMode()
{
    ShowStatus(kEnterForcingText, COLOR_STEP);
    if (!SendRouterCommand(ROUTER_CMD_ENTER_FORCE_LOAD, FORCE_LOAD_REPLY_TIMEOUT_MS))
        return 0;
    SleepMs(FORCE_LOAD_SETTLE_MS);
    m_bForceLoad = 1;
    return 1;
}

int CUpgradeEngine::LeaveForcingDownloadMode()
{
    AppendLogLine(m_log, "Leave Forcing Download Mode ...");
    return SendRouterCommand(ROUTER_CMD_LEAVE_FORCE_LOAD, FORCE_LOAD_REPLY_TIMEOUT_MS);
}
