// The window's worker threads: a join serves the calls the worker makes into
// the window's thread, also when one of them joins the same thread again; a
// window destroyed while its worker still calls waits for it; a thread that
// cannot start says why.

#include "app/gui_thread_calls.h"
#include "app/worker_thread.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

namespace {

// A window as the main one is built: its queue, a worker, and a widget the
// worker's calls write to. Destroying it joins the worker first.
class CWindow : public QWidget {
public:
    ~CWindow() override { m_worker.Join(); }
    CGuiThreadCalls m_calls;
    CWorkerThread m_worker{m_calls};
    int m_nWrites = 0;  // the window's thread only
};

}  // namespace

class CWorkerThreadTest : public QObject {
    Q_OBJECT
private slots:
    void joinServesQueuedCalls();
    void joinEnteredAgainFromAServedCall();
    void windowDestroyedWhileItsWorkerStillCalls();
    void startAfterAnEndedThreadAndAFailedStart();
};

void CWorkerThreadTest::joinServesQueuedCalls()
{
    CGuiThreadCalls calls;
    CWorkerThread worker(calls);
    int served = 0;
    int error = 0;
    QVERIFY(worker.Start(
        [&] {
            for (int i = 0; i < 50; ++i)
                calls.Call([&] { ++served; });
            calls.Post([&] { served += 1000; });
        },
        &error));
    QVERIFY(worker.Started());
    // No event loop runs: without the join's serving the worker would wait
    // forever in its first call.
    worker.Join();
    QVERIFY(!worker.Started());
    QVERIFY(worker.Finished());
    QCOMPARE(served, 1050);
}

// The end of a run posts a note whose handler joins the run's thread; the
// window's join serves that note while it waits.
void CWorkerThreadTest::joinEnteredAgainFromAServedCall()
{
    for (const bool endedFirst : {false, true}) {
        CGuiThreadCalls calls;
        CWorkerThread worker(calls);
        int innerJoins = 0;
        std::atomic<bool> posted{false};
        int error = 0;
        QVERIFY(worker.Start(
            [&] {
                calls.Post([&] {
                    worker.Join();
                    ++innerJoins;
                });
                posted = true;
            },
            &error));
        if (endedFirst) {
            // The note waits in the queue until the join serves it.
            while (!worker.Finished())
                std::this_thread::yield();
        } else {
            while (!posted.load())
                std::this_thread::yield();
        }
        worker.Join();
        QCOMPARE(innerJoins, 1);
        QVERIFY(!worker.Started());
    }
}

void CWorkerThreadTest::windowDestroyedWhileItsWorkerStillCalls()
{
    auto window = std::make_unique<CWindow>();
    CWindow* const raw = window.get();
    std::atomic<int> calls{0};
    int error = 0;
    QVERIFY(window->m_worker.Start(
        [raw, &calls] {
            for (int i = 0; i < 200; ++i) {
                raw->m_calls.Call([raw] { ++raw->m_nWrites; });
                ++calls;
            }
        },
        &error));
    QVERIFY(qttest::WaitFor([&] { return calls.load() > 0; }));
    // Destroyed mid-way: every call still reaches a living window.
    window.reset();
    QCOMPARE(calls.load(), 200);
}

void CWorkerThreadTest::startAfterAnEndedThreadAndAFailedStart()
{
    CGuiThreadCalls calls;
    CWorkerThread worker(calls);
    int runs = 0;
    int error = 0;
    QVERIFY(worker.Start([&] { calls.Call([&] { ++runs; }); }, &error));
    // A second start joins the first thread before it starts the next.
    QVERIFY(worker.Start([&] { calls.Call([&] { ++runs; }); }, &error));
    worker.Join();
    QCOMPARE(runs, 2);

    CWorkerThread::FailNextStartForTests(EAGAIN);
    QVERIFY(!worker.Start([&] { ++runs; }, &error));
    QCOMPARE(error, EAGAIN);
    QVERIFY(!worker.Started());
    worker.Join();
    QCOMPARE(runs, 2);
}

KYX_QTEST_MAIN(CWorkerThreadTest)
#include "worker_thread_test.moc"
