#include "app/worker_thread.h"

#include "common/upgrade_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace {
std::atomic<int> g_nFailNextStart{0};
// Bodies started and not returned yet, in every worker.
std::atomic<int> g_nBusyBodies{0};

// At exit() (the display gone, a library's exit) the window and its workers
// are never torn down: a worker that runs on would use the program's static
// objects while exit() destroys them. With one still running, the logs are
// written and the process ends here, before any static object is destroyed.
void EndBeforeStaticsWhileBusy(int status, void*)
{
    if (g_nBusyBodies.load() == 0)
        return;
    CUpgradeLog::FlushLiveLogs();
    std::fflush(nullptr);
    std::_Exit(status);
}
}  // namespace

void CWorkerThread::FailNextStartForTests(int error) { g_nFailNextStart.store(error); }

bool CWorkerThread::Start(std::function<void()> body, int* error)
{
    Join();
    if (const int injected = g_nFailNextStart.exchange(0)) {
        *error = injected;
        return false;
    }
    {
        auto lock = m_calls.Lock();
        m_bFinished = false;
    }
    // Registered after the first log (the window's engine has one), so it
    // runs before the logs' own writing at exit.
    static std::once_flag registered;
    std::call_once(registered, [] { on_exit(EndBeforeStaticsWhileBusy, nullptr); });
    g_nBusyBodies.fetch_add(1);
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            body();
            {
                auto lock = m_calls.Lock();
                m_bFinished = true;
            }
            m_calls.Wake();
            g_nBusyBodies.fetch_sub(1);
        });
    } catch (const std::system_error& e) {
        g_nBusyBodies.fetch_sub(1);
        *error = e.code().value();
        return false;
    }
    return true;
}

bool CWorkerThread::Finished()
{
    auto lock = m_calls.Lock();
    return m_bFinished;
}

void CWorkerThread::Join()
{
    if (!m_thread.joinable())
        return;
    m_calls.WaitServing([this] { return m_bFinished; });
    // A call served above may have joined the thread itself (a Join entered
    // again from a served call): then there is nothing left to join.
    if (m_thread.joinable())
        m_thread.join();
}
