#pragma once
// A worker thread of the window (the Check, an upgrade run). The window's
// thread starts it and joins it; the join keeps running the worker's calls
// into the window, so a worker waiting for the window never blocks the join.

#include "app/gui_thread_calls.h"

#include <functional>
#include <thread>

class CWorkerThread {
public:
    explicit CWorkerThread(CGuiThreadCalls& calls) : m_calls(calls) {}
    ~CWorkerThread() { Join(); }
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts `body` on a new thread (after joining an earlier one). False when
    // the system cannot start a thread; *error is then its errno value.
    bool Start(std::function<void()> body, int* error);
    // Whether a thread was started and not joined yet.
    bool Started() const { return m_thread.joinable(); }
    // Whether the body has returned (a started thread only has to end).
    bool Finished();
    // Serves the worker's calls until its body has returned, then joins it.
    // A served call may itself call Join on the same thread.
    void Join();

    // Tests only: the next Start fails with `error` (0: no failure).
    static void FailNextStartForTests(int error);

private:
    CGuiThreadCalls& m_calls;
    std::thread m_thread;
    bool m_bFinished = false;  // guarded by m_calls.Lock()
};
