// One upgrade run: the scheduled rows in their fixed order, each shown with
// its result, and the same end steps on every path.

#include "engine/upgrade_engine.h"

#include "common/timing.h"
#include "engine/engine_timeouts.h"
#include "engine/upgrade_notify.h"
#include "packages/upgrade_item.h"
#include "resources/string_table.h"

#include <string>

namespace {

bool Scheduled(int row)
{
    return g_UpgradeItems[static_cast<size_t>(row)].IsScheduled();
}

// The run's rows and the erase, until the first failure. Returns with the
// failure shown.
void UpgradeScheduledRows(CUpgradeEngine& engine)
{
    if (!engine.Connect()) {
        // Nothing else would show why nothing happened: the first row that
        // was to be upgraded carries the failure.
        for (int row = IMAGE_BOOT; row <= IMAGE_DASHBOARD; ++row) {
            if (Scheduled(row)) {
                engine.m_nRow = row;
                break;
            }
        }
        engine.ShowResult();
        return;
    }

    int lastRouterRow = ENGINE_NO_ROW;
    for (int row = IMAGE_BOOT; row <= IMAGE_CUSTOMIZATION; ++row) {
        if (!Scheduled(row))
            continue;
        const int ok = engine.UpgradeRouterModule(g_UpgradeItems[static_cast<size_t>(row)].m_binFile);
        engine.ShowResult();
        if (!ok)
            return;
        lastRouterRow = row;
        SleepMs(ROW_PAUSE_MS);
    }

    if (Scheduled(IMAGE_APP) || Scheduled(IMAGE_CUSTOMIZATION)) {
        if (!engine.EraseRouterNvram()) {
            // The erase has no row of its own: the last router row upgraded
            // shows that the run ended here.
            engine.m_nResult = IDS_ERASE_NVRAM_FAILED;
            engine.m_nRow = lastRouterRow;
            engine.ShowResult();
            return;
        }
        SleepMs(ROW_PAUSE_MS);
    }

    if (Scheduled(IMAGE_FIRMWARE)) {
        const int ok = engine.UpgradeWirelessFirmware();
        engine.ShowResult();
        if (!ok)
            return;
        SleepMs(ROW_PAUSE_MS);
    }

    if (Scheduled(IMAGE_DASHBOARD)) {
        engine.UpgradeDashboard();
        engine.ShowResult();
    }
}

}  // namespace

uint32_t UpgradeThreadProc(void* param)
{
    CUpgradeEngine& engine = *static_cast<CUpgradeEngine*>(param);

    engine.m_tStepStart = engine.Now();
    AppendLogLine(engine.m_log, "%s", engine.m_RouterMac.Format().c_str());
    engine.m_nState.store(ENGINE_STATE_BUSY);
    engine.m_nResult = IDS_DOWNLOAD_SUCCESSFULLY;
    engine.m_nRow = ENGINE_NO_ROW;
    engine.m_bForceLoad = 0;

    UpgradeScheduledRows(engine);

    // The router leaves its forcing download mode whatever point the run
    // reached, also when the connection failed.
    if (Scheduled(IMAGE_FIRMWARE) || Scheduled(IMAGE_DASHBOARD))
        engine.LeaveForcingDownloadMode();
    engine.Disconnect();
    AppendLogLine(engine.m_log, "%s", std::string(50, '+').c_str());
    engine.m_log.Flush();
    // The engine's last access: from here the window may close and destroy it.
    engine.m_nState.store(0);
    PostUpgradeNotify(NOTIFY_UPGRADE_DONE);
    return 0;
}
