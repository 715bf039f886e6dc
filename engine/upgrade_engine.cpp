/*
 * Connection and list output for the upgrade engine: the constructor points the diagnostic caller
 * at the engine's own channel and log, and Connect opens that channel and starts its reader. Every
 * status text passes through ShowStatus, which writes the current row's Status cell, widens the
 * column when needed and logs the text. ShowResult adds the time since the last result, and
 * SetPercent skips repeated values.
 */
#include "engine/upgrade_engine.h"

#include "resources/string_table.h"
#include "transport/net_port.h"
#include "transport/router_packet.h"

#include <algorithm>
#include <cstdio>

// Shared by every engine and row: a new row whose first value equals the last one written, e.g. 0
// after a row ended at 0, leaves its cell unchanged.
int32_t g_nLastPercent = -1;

CUpgradeEngine::CUpgradeEngine()
{
    m_diag.m_pChannel = &m_channel;
    m_diag.m_pLog = &m_log;
}

// Members go in reverse order: the log (which writes its pending text) before
// the channel.
CUpgradeEngine::~CUpgradeEngine() = default;

void CUpgradeEngine::SetClock(std::function<std::time_t()> clock)
{
    m_clock = std::move(clock);
}

std::time_t CUpgradeEngine::Now() const
{
    // Without a test clock, this is wall-clock seconds.
    return m_clock ? m_clock() : std::time(nullptr);
}

int CUpgradeEngine::Connect()
{
    // Cleared first so no earlier row is written while connecting.
    m_nRow = ENGINE_NO_ROW;
    if (!m_channel.Open(m_RouterIp.Format(), m_nRouterPort, PORT_TCP)) {
        m_nResult = IDS_TCP_CONNECT_FAILED;
        return 0;
    }
    m_channel.StartReader();
    return 1;
}

void CUpgradeEngine::Disconnect()
{
    if (!m_channel.Close())
        m_channel.Close();
}

void CUpgradeEngine::ShowStatus(const std::string& text, COLORREF color)
{
    if (m_pList) {
        // A row that does not exist (m_nRow 5) changes nothing, but the
        // column may still widen.
        m_pList->SetItemData(m_nRow, color);
        m_pList->SetItemText(m_nRow, COLUMN_STATUS, text);
        // The trailing "..." is measured only as spare room; the text itself is written without
        // it.
        const int needed = m_pList->GetStringWidth(text + "...");
        if (needed > m_pList->GetColumnWidth(COLUMN_STATUS))
            m_pList->SetColumnWidth(COLUMN_STATUS, needed & 0xFFFF);
    }
    AppendLogLine(m_log, "%s", text.c_str());
}

void CUpgradeEngine::ShowStep(uint32_t id, COLORREF color)
{
    const std::string text = LoadString(id);
    if (!text.empty())
        ShowStatus(text, color);
}

void CUpgradeEngine::ShowResult()
{
    const std::time_t now = Now();
    // Minutes within the hour and seconds: a step of 1 h 2 min 5 s shows 02:05.
    const long long elapsed = std::max<long long>(0, static_cast<long long>(now - m_tStepStart));
    char clock[32];
    std::snprintf(clock, sizeof clock, " (%02lld:%02lld)", (elapsed / 60) % 60, elapsed % 60);
    ShowStatus(LoadString(static_cast<uint32_t>(m_nResult)) + clock,
               m_nResult == IDS_DOWNLOAD_SUCCESSFULLY ? COLOR_SUCCESS : COLOR_FAILURE);
    // The next result's time counts from this one.
    m_tStepStart = now;
}

void CUpgradeEngine::SetPercent(int32_t percent)
{
    if (percent == g_nLastPercent)
        return;
    g_nLastPercent = percent;
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    if (m_pList)
        m_pList->SetItemText(m_nRow, COLUMN_PERCENT, text);
}
