/*
 * Runs repeating timers and posted tasks on a real Qt event loop and checks that nothing more runs
 * after a stop or after the owner is destroyed. Each test records what ran in local variables
 * captured by reference, and QTest::qWait both lets time pass and processes the events.
 */
#include "driveagent/app/QtTimers.h"

#include <gtest/gtest.h>

#include <QTest>
#include <thread>
#include <vector>

#include "driveagent/app/QtDispatcher.h"

namespace qv::dm {
namespace {

TEST(QtTimers, RunOnTheEventLoopUntilStoppedEvenFromTheirOwnCallback) {
    QtTimers timers;
    std::vector<std::uint32_t> fired;
    std::uint32_t selfStopping = 0;
    selfStopping = timers.start(5, [&](std::uint32_t id) {
        fired.push_back(id);
        // Stops the timer from inside its own callback at the second firing, so its id must appear
        // exactly twice at the end.
        if (std::count(fired.begin(), fired.end(), id) == 2) timers.stop(id);
    });
    const std::uint32_t other = timers.start(5, [&](std::uint32_t id) { fired.push_back(id); });
    EXPECT_NE(selfStopping, 0u);
    EXPECT_NE(selfStopping, other);
    // Waits for five firings, not for a fixed time; 400 rounds of 5 ms end the wait if they never
    // come.
    for (int i = 0; i < 400 && std::count(fired.begin(), fired.end(), other) < 5; ++i) QTest::qWait(5);
    timers.stop(other);
    timers.stop(12345);  // unknown: ignored
    const auto count = fired.size();
    QTest::qWait(30);
    EXPECT_EQ(fired.size(), count);  // nothing fires once stopped
    EXPECT_EQ(std::count(fired.begin(), fired.end(), selfStopping), 2);
    EXPECT_GE(std::count(fired.begin(), fired.end(), other), 5);
}

TEST(QtTimers, GoWithTheirOwner) {
    int fired = 0;
    {
        QtTimers timers;
        timers.start(1, [&](std::uint32_t) { ++fired; });
        const std::uint32_t stopped = timers.start(1, [&](std::uint32_t) { ++fired; });
        timers.stop(stopped);  // waiting for its deferred deletion when the owner goes
    }
    QTest::qWait(20);
    EXPECT_EQ(fired, 0);
}

// What a worker thread posts runs on the loop's thread, in order; what is
// still queued when the dispatcher goes never runs.
TEST(QtDispatcher, RunsPostedTasksOnTheLoopsThreadInOrder) {
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> ran;
    bool onLoopThread = true;
    {
        QtDispatcher dispatcher;
        std::thread worker([&] {
            for (int i = 0; i < 3; ++i)
                dispatcher.post([&, i] {
                    ran.push_back(i);
                    onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
                });
        });
        // After the join all three tasks are queued, so their order is settled before the loop
        // runs.
        worker.join();
        EXPECT_TRUE(ran.empty()) << "nothing runs before the loop does";
        for (int i = 0; i < 200 && ran.size() < 3; ++i) QTest::qWait(5);
        // No wait follows before the dispatcher is destroyed, so 99 must be missing from ran.
        dispatcher.post([&] { ran.push_back(99); });
    }
    QTest::qWait(20);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onLoopThread);
}

}  // namespace
}  // namespace qv::dm
