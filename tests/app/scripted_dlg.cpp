/*
 * A main window whose Checks are scripted by the test: each CheckDevice blocks until ReleaseCheck
 * queues a result, and upgrades go to a local listener; helpers count finished runs in the log and
 * clear schedules.
 */
#include "scripted_dlg.h"

#include "common/upgrade_log.h"
#include "common/user_files.h"
#include "packages/upgrade_item.h"

#include <QFile>
#include <QHostAddress>

#include <chrono>

CScriptedDlg::CScriptedDlg(CVarnockDlgOptions options) : CVarnockDlg(nullptr, std::move(options))
{
    // Port 0 lets the system pick a free port, read back below as the engine's router port.
    m_router.listen(QHostAddress::LocalHost, 0);
    m_engine.m_RouterIp.m_octets = {127, 0, 0, 1};
    m_engine.m_nRouterPort = m_router.serverPort();
}

CScriptedDlg::~CScriptedDlg()
{
    // A failing result unblocks the waiting Check, so its thread can end before JoinWorkers.
    if (CheckRunning())
        ReleaseCheck(false);
    JoinWorkers();
}

void CScriptedDlg::ReleaseCheck(bool passed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.push_back(passed);
    m_cv.notify_all();
}

bool CScriptedDlg::CheckDevice()
{
    ++m_nChecks;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Results are taken in the order they were queued; the predicate also ignores spurious
    // wakeups.
    if (!m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return !m_results.empty(); }))
        return false;
    const bool passed = m_results.front();
    m_results.pop_front();
    return passed;
}

int FinishedRunsInLog()
{
    QFile file(QString::fromStdString(GetUserTempFolder() + UPGRADE_LOG_FILE_NAME));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(file.readAll().count(QByteArray(50, '+')));
}

void UnscheduleAllRows()
{
    for (CUpgradeItem& item : g_UpgradeItems)
        item.m_bVersionOk = 0;
}
