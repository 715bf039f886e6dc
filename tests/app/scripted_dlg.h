#pragma once
// The main window with a Check the test scripts: each Check takes the next
// result the test gives (waiting for it, at most 30 s), and upgrade runs go
// to a TCP listener of the test on 127.0.0.1 with no row scheduled.

#include "app/varnock_dlg.h"

#include <QTcpServer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class CScriptedDlg : public CVarnockDlg {
public:
    explicit CScriptedDlg(CVarnockDlgOptions options = {});
    // A Check still waiting for its result fails; then the threads end.
    ~CScriptedDlg() override;

    // Queues the result of a later Check.
    void ReleaseCheck(bool passed);
    bool CheckDevice() override;

    std::atomic<int> m_nChecks{0};  // Checks begun

private:
    QTcpServer m_router;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<bool> m_results;
};

// Lines of 50 '+' in the upgrade log file: one per finished upgrade run.
int FinishedRunsInLog();
// Clears every module slot's schedule flag.
void UnscheduleAllRows();
