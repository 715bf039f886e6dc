#pragma once
// Calls from worker threads into the window's thread. A worker queues a call
// and either returns at once (Post) or waits until the window's thread has
// run it (Call); on the window's thread itself a Call runs directly. The
// window's thread never waits for a worker, except in WaitServing, which keeps
// running the workers' calls while it waits.
//
// The hand-over is a std::mutex-guarded queue and an eventfd that wakes the
// window's thread through a QSocketNotifier, so that no Qt event crosses
// threads: Qt's own cross-thread wake-ups synchronise through futexes that
// ThreadSanitizer cannot see, and the threaded tests must stay clean under it.

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

class QSocketNotifier;

class CGuiThreadCalls : public QObject {
    Q_OBJECT
public:
    // Must be made on the window's thread, which then runs the calls.
    explicit CGuiThreadCalls(QObject* parent = nullptr);
    ~CGuiThreadCalls() override;

    // Whether the calling thread is the window's thread.
    bool OnGuiThread() const;

    // Queues `call` for the window's thread and returns at once.
    void Post(std::function<void()> call);

    // Runs `call` on the window's thread and returns its result once done.
    template <class F>
    auto Call(F&& call) -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        if (OnGuiThread())
            return call();
        if constexpr (std::is_void_v<R>) {
            RunAndWait([&] { call(); });
        } else {
            std::optional<R> result;
            RunAndWait([&] { result.emplace(call()); });
            return std::move(*result);
        }
    }

    // On the window's thread: runs queued calls until `finished` returns true.
    // `finished` is read under the queue's lock; whoever makes it true calls
    // Wake afterwards.
    void WaitServing(const std::function<bool()>& finished);

    // Wakes a WaitServing after a change that `finished` looks at. The change
    // must be made under Lock.
    void Wake();
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_mutex); }

    // Runs every call queued so far (the window's thread only).
    void RunPending();

private:
    void RunAndWait(const std::function<void()>& call);
    void OnWakeUp();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_calls;
    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
};
