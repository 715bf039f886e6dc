/*
 * A worker pushes a call onto m_calls under m_mutex and adds to the eventfd counter. On the
 * window's thread the QSocketNotifier then runs OnWakeUp, which drains the counter and runs the
 * queue. RunAndWait posts a wrapper that sets a flag under the mutex and signals m_cv, and the
 * worker waits on that. WaitServing waits on the same m_cv for new calls or for its condition.
 */
#include "app/gui_thread_calls.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CGuiThreadCalls::CGuiThreadCalls(QObject* parent) : QObject(parent)
{
    // Nonblocking, so a read with the counter already at zero fails with EAGAIN instead of
    // blocking the window's thread.
    m_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0) {
        // Without its wake-up the window could never hear from a worker.
        std::fprintf(stderr, "eventfd: %s\n", std::strerror(errno));
        std::abort();
    }
    m_pNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CGuiThreadCalls::OnWakeUp);
}

CGuiThreadCalls::~CGuiThreadCalls()
{
    // The notifier goes first, so it never watches a closed descriptor.
    delete m_pNotifier;
    close(m_fd);
}

bool CGuiThreadCalls::OnGuiThread() const { return QThread::currentThread() == thread(); }

void CGuiThreadCalls::Post(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    Wake();
}

void CGuiThreadCalls::Wake()
{
    // A WaitServing blocked on m_cv does not hear the eventfd, so it is woken here as well.
    m_cv.notify_all();
    const uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CGuiThreadCalls::RunAndWait(const std::function<void()>& call)
{
    bool done = false;
    // done and call live in this frame; the capture is valid because this function waits until
    // done is true, and done is set under the mutex the waiter checks it with.
    Post([&] {
        call();
        std::lock_guard<std::mutex> lock(m_mutex);
        done = true;
        m_cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return done; });
}

void CGuiThreadCalls::OnWakeUp()
{
    uint64_t count = 0;
    // One read takes the whole count and resets it to zero: three posts before the wake-up give a
    // count of 3, and RunPending then runs all three calls.
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    RunPending();
}

void CGuiThreadCalls::RunPending()
{
    // One call at a time: a call may open a modal box, whose event loop runs
    // the next ones.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_calls.empty())
                return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        // The call runs outside the lock, so it can queue more calls or wake waiters without
        // deadlocking.
        call();
    }
}

void CGuiThreadCalls::WaitServing(const std::function<bool()>& finished)
{
    for (;;) {
        RunPending();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (finished())
            return;
        m_cv.wait(lock, [&] { return finished() || !m_calls.empty(); });
        // When finished but calls are still queued, the loop runs them before it returns.
        if (finished() && m_calls.empty())
            return;
    }
}
