// The router module's images: a download packet announces the image, its
// bytes follow raw on the same connection, and the router reports the result
// in a framed packet when it has written them.

#include "engine/upgrade_engine.h"

#include "common/chunker.h"
#include "common/error_text.h"
#include "common/timing.h"
#include "engine/engine_timeouts.h"
#include "resources/string_table.h"
#include "transport/download_packet.h"
#include "transport/router_packet.h"
#include "transport/router_udp_client.h"

#include <algorithm>
#include <array>

int CUpgradeEngine::UpgradeRouterModule(const CBinFile& binFile)
{
    m_nRow = binFile.m_nType;
    SetPercent(0);

    uint64_t total = 0;
    for (const UnitHeader& unit : binFile.m_units)
        total += unit.dwDataLength;
    // Only unit 0's data goes to the router, while the announced total would
    // count every unit: the router would wait for bytes that never come.
    if (binFile.m_units.size() != 1 || binFile.m_extents.size() != 1) {
        AppendLogLine(m_log, "Router package refused: %u units, a router image must have exactly one",
                      static_cast<unsigned>(binFile.m_units.size()));
        m_nResult = IDS_ROUTER_TRANSMIT_FAILED;
        return 0;
    }

    // The raw bytes must not reach the reader thread's frame parser.
    m_channel.StopReader();
    if (!SendDownloadPkt(DOWNLOAD_PKT_RUT_BEGIN, static_cast<uint32_t>(total)))
        return 0;

    ShowStep(IDS_TRANSMITTING_ROUTER, COLOR_STEP);
    const UnitExtent& extent = binFile.m_extents[0];
    uint64_t sent = 0;
    for (const Chunk& block : CChunks(binFile.m_pData + extent.nOffset, extent.nLength, ROUTER_RAW_BLOCK)) {
        if (!m_channel.Write(1, block.pData, block.nLength, 0, ROUTER_WRITE_TIMEOUT_MS)) {
            AppendLogLine(m_log, "Router Block%d Transfer Fail: %s", static_cast<int>(block.nNumber),
                          GetErrorText(m_channel.GetLastError()).c_str());
            m_nResult = IDS_ROUTER_TRANSMIT_FAILED;
            return 0;
        }
        // The share of the extent being sent, which holds at least this block.
        sent += block.nLength;
        SetPercent(static_cast<int32_t>(sent * 100 / std::max<uint64_t>(extent.nLength, 1)));
    }

    // The reader starts again in the result wait.
    return TCP_GetRouterResult(binFile.m_nType);
}

int CUpgradeEngine::SendDownloadPkt(int kind, uint32_t value)
{
    const DownloadPacket packet = BuildDownloadPacket(kind, value);
    AppendLogLine(m_log, "%s", DownloadPacketLogLine(kind));
    for (int nTry = 1; nTry <= DOWNLOAD_PKT_TRIES; ++nTry) {
        if (m_channel.Write(0, packet.data(), static_cast<uint32_t>(packet.size()), 1, ROUTER_WRITE_TIMEOUT_MS)) {
            SleepMs(DOWNLOAD_PKT_SETTLE_MS);
            if (kind == DOWNLOAD_PKT_FWT_FORCE)
                m_bForceLoad = 1;
            return 1;
        }
        SleepMs(DOWNLOAD_PKT_RETRY_PAUSE_MS);
    }
    m_nResult = IDS_START_COMMAND_FAILED;
    return 0;
}

int CUpgradeEngine::TCP_GetRouterResult(ImageType type)
{
    ShowStep(IDS_WAITING_ROUTER_UPGRADE, COLOR_STEP);
    SetPercent(0);
    // The limit is measured on the tick count, so it is divided like the
    // waits that fill it.
    const uint32_t limit = ScaleWait(type == IMAGE_APP ? ROUTER_RESULT_LIMIT_APP_MS : ROUTER_RESULT_LIMIT_MS);

    // The result may come as soon as the reader runs: the filter is in place,
    // and any old signal cleared, before it starts, so none is lost. (With a
    // reader that runs already, it is set before any result can be due.)
    m_channel.m_queue.SetFilter(&ROUTER_RESULT_MARKER, 1);
    m_channel.StartReader();
    // The wait counts from when the reader runs, not from before its start pause.
    const uint32_t start = GetTickCount();

    std::array<uint8_t, ROUTER_RESULT_BUFFER> frame{};
    for (;;) {
        uint32_t length = 0;
        if (m_channel.Read(frame.data(), static_cast<uint32_t>(frame.size()), &length, ROUTER_RESULT_READ_TIMEOUT_MS)
            && IsRouterResultPacket(frame.data(), length))
            break;
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed > limit) {
            m_nResult = IDS_ROUTER_RESULT_TIMEOUT;
            return 0;
        }
        SetPercent(static_cast<int32_t>(uint64_t{elapsed} * 100 / limit));
    }

    const uint32_t elapsed = GetTickCount() - start;
    const int32_t result = RouterResultValue(frame.data());
    if (result == ROUTER_RESULT_SUCCESS) {
        AppendLogLine(m_log, "TCP_GetRouterResult's ElapsedTime = %d ms", static_cast<int>(elapsed));
        SetPercent(100);
        return 1;
    }
    AppendLogLine(m_log, "TCP_GetRouterResult's ElapsedTime = %d ms, Result = %d", static_cast<int>(elapsed),
                  static_cast<int>(result));
    m_nResult = IDS_ROUTER_RESULT_FAIL;
    SetPercent(100);
    return 0;
}

int CUpgradeEngine::SendRouterCommand(uint8_t code, uint32_t replyTimeoutMs)
{
    CRouterUdpClient client(m_RouterIp, m_nRouterPort);
    client.m_request = BuildRouterRequest(code, m_RouterIp, m_RouterMac);
    return client.Transact(replyTimeoutMs);
}

int CUpgradeEngine::EraseRouterNvram()
{
    m_nRow = ENGINE_NO_ROW;
    ShowStep(IDS_ERASING_NVRAM, COLOR_STEP);
    for (int nTry = 1; nTry <= ERASE_NVRAM_TRIES; ++nTry) {
        if (SendRouterCommand(ROUTER_CMD_ERASE_NVRAM, ERASE_NVRAM_REPLY_TIMEOUT_MS))
            return 1;
        SleepMs(ERASE_NVRAM_RETRY_PAUSE_MS);
    }
    return 0;
}
