/*
 * Checks CEvent: an auto-reset event is used up by one successful wait, a manual-reset one stays
 * set until Reset, and a Set from another thread ends an INFINITE wait.
 */
#include "transport/sync_event.h"

#include "common/timing.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CEvent, AutoResetIsConsumedByOneWaitManualResetStays)
{
    struct Case {
        bool manualReset;
        bool secondWait;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        CEvent event(c.manualReset);
        EXPECT_FALSE(event.Wait(0));
        event.Set();
        EXPECT_TRUE(event.Wait(0));
        EXPECT_EQ(event.Wait(0), c.secondWait) << c.manualReset;
        event.Reset();
        EXPECT_FALSE(event.Wait(10));
    }
    // The second argument starts the event signalled.
    CEvent initially(true, true);
    EXPECT_TRUE(initially.Wait(0));
}

TEST(CEvent, SetFromAnotherThreadEndsAWaitWithoutLimit)
{
    CEvent event;
    std::jthread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(INFINITE));
    setter.join();
}

}  // namespace
