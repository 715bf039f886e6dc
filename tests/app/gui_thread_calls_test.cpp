// Calls from worker threads into the window's thread: a Call returns only
// once it has run there, a Post returns at once and runs in order, a call may
// open an event loop of its own in which the next calls still run, and
// WaitServing runs the calls until its condition holds.

#include "app/gui_thread_calls.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

class CGuiThreadCallsTest : public QObject {
    Q_OBJECT
private slots:
    void callFromAWorkerReturnsOnlyWhenDoneOnTheGuiThread();
    void callOnTheGuiThreadRunsDirectly();
    void postsRunInOrderOnTheGuiThread();
    void callsStillRunUnderACallsOwnEventLoop();
    void waitServingRunsCallsUntilFinished();
};

void CGuiThreadCallsTest::callFromAWorkerReturnsOnlyWhenDoneOnTheGuiThread()
{
    CGuiThreadCalls calls;
    QThread* const gui = QThread::currentThread();
    std::atomic<bool> ranOnGui{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> workerStillWaiting{false};
    int seenByWorker = 0;
    int value = 0;  // written on the window's thread only
    std::thread worker([&] {
        seenByWorker = calls.Call([&] {
            ranOnGui = QThread::currentThread() == gui;
            // However long the call takes, the worker is still inside Call.
            QTest::qWait(50);
            workerStillWaiting = !returned.load();
            value = 42;
            return value + 1;
        });
        returned = true;
    });
    QVERIFY(qttest::WaitFor([&] { return returned.load(); }));
    worker.join();
    QVERIFY(workerStillWaiting.load());
    QVERIFY(ranOnGui.load());
    QCOMPARE(value, 42);
    QCOMPARE(seenByWorker, 43);
}

void CGuiThreadCallsTest::callOnTheGuiThreadRunsDirectly()
{
    CGuiThreadCalls calls;
    QVERIFY(calls.OnGuiThread());
    int depth = 0;
    // No event loop runs here: a queued call would never come back.
    QCOMPARE(calls.Call([&] { return ++depth; }), 1);
    calls.Call([&] { ++depth; });
    QCOMPARE(depth, 2);
}

void CGuiThreadCallsTest::postsRunInOrderOnTheGuiThread()
{
    CGuiThreadCalls calls;
    QThread* const gui = QThread::currentThread();
    std::vector<int> order;  // the window's thread only
    std::atomic<bool> offGui{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            calls.Post([&, i] {
                offGui = offGui || QThread::currentThread() != gui;
                order.push_back(i);
            });
    });
    worker.join();  // every Post returned without the window's thread
    QVERIFY(order.empty());
    QVERIFY(qttest::WaitFor([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(order[static_cast<size_t>(i)], i);
    QVERIFY(!offGui.load());
}

// A call that opens a modal box runs its own event loop: the calls queued
// behind it run there and their workers go on.
void CGuiThreadCallsTest::callsStillRunUnderACallsOwnEventLoop()
{
    CGuiThreadCalls calls;
    std::atomic<bool> secondDone{false};
    std::atomic<bool> firstDone{false};
    std::thread second;
    std::thread first([&] {
        calls.Call([&] {
            second = std::thread([&] {
                calls.Call([] {});
                secondDone = true;
            });
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (secondDone.load())
                    loop.quit();
            });
            poll.start(1);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        });
        firstDone = true;
    });
    const bool done = qttest::WaitFor([&] { return firstDone.load() && secondDone.load(); });
    first.join();
    second.join();
    QVERIFY(done);
}

void CGuiThreadCallsTest::waitServingRunsCallsUntilFinished()
{
    CGuiThreadCalls calls;
    bool finished = false;  // guarded by calls.Lock()
    int served = 0;
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            calls.Call([&] { ++served; });
        {
            auto lock = calls.Lock();
            finished = true;
        }
        calls.Wake();
    });
    // No event loop: WaitServing itself runs the worker's calls.
    calls.WaitServing([&] { return finished; });
    worker.join();
    QCOMPARE(served, 20);
}

KYX_QTEST_MAIN(CGuiThreadCallsTest)
#include "gui_thread_calls_test.moc"
