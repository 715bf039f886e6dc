#include "app/worker_thread.h"

#include <atomic>
#include <system_error>

namespace {
std::atomic<int> g_nFailNextStart{0};
}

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
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            body();
            {
                auto lock = m_calls.Lock();
                m_bFinished = true;
            }
            m_calls.Wake();
        });
    } catch (const std::system_error& e) {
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
