#include "lbagent/timer/TimerWnd.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A target that records its ticks and lets each test decide the result.
struct RecordingTarget : CTimerTarget {
    std::function<bool(int)> onTick = [](int) { return true; };
    std::vector<Clock::time_point> ticks;
    std::vector<std::thread::id> threads;
    bool tick() override {
        ticks.push_back(Clock::now());
        threads.push_back(std::this_thread::get_id());
        return onTick(static_cast<int>(ticks.size()));
    }
};

class TimerWndTest : public ::testing::Test {
protected:
    // Runs the loop until it has nothing left to do, at most a few seconds.
    void run() { loop.run_for(5s); }

    asio::io_context loop;
    std::shared_ptr<CTimerWnd> timerHandle = std::make_shared<CTimerWnd>(loop);
    CTimerWnd& timer = *timerHandle;
    RecordingTarget target;
};

TEST_F(TimerWndTest, FalseFromTickEndsTheTimer) {
    target.onTick = [](int n) { return n < 3; };
    ASSERT_TRUE(timer.create(target, 10));
    EXPECT_TRUE(timer.exists());
    run();
    EXPECT_TRUE(loop.stopped());  // no timer left pending
    EXPECT_EQ(target.ticks.size(), 3u);
    EXPECT_FALSE(timer.exists());
    EXPECT_EQ(timer.timerId(), 0u);
}

TEST_F(TimerWndTest, TicksOnTheLoopThreadUntilDestroyed) {
    target.onTick = [this](int n) {
        if (n == 5) timer.destroyWindow();
        return true;
    };
    ASSERT_TRUE(timer.create(target, 10));
    std::thread runner([this] { run(); });
    runner.join();
    ASSERT_EQ(target.ticks.size(), 5u);
    for (const auto& id : target.threads) EXPECT_EQ(id, target.threads.front());
    EXPECT_NE(target.threads.front(), std::this_thread::get_id());
}

TEST_F(TimerWndTest, OtherEventsRunBetweenTicks) {
    std::vector<std::string> order;
    target.onTick = [&](int n) {
        order.push_back("tick" + std::to_string(n));
        if (n == 1) asio::post(loop, [&] { order.push_back("posted"); });
        return n < 2;
    };
    ASSERT_TRUE(timer.create(target, 10));
    run();
    EXPECT_EQ(order, (std::vector<std::string>{"tick1", "posted", "tick2"}));
}

TEST_F(TimerWndTest, LateTickIsFollowedByRegularTicksNotABurst) {
    Clock::time_point lateTickEnd;
    target.onTick = [&](int n) {
        if (n == 1) {
            std::this_thread::sleep_for(100ms);  // ten periods missed
            lateTickEnd = Clock::now();
        }
        return n < 3;
    };
    ASSERT_TRUE(timer.create(target, 10));
    run();
    ASSERT_EQ(target.ticks.size(), 3u);
    // A burst would deliver both following ticks at once; on the regular
    // schedule the second of them comes a whole period after the late one ended.
    EXPECT_GE(target.ticks[2] - lateTickEnd, 10ms);
}

TEST_F(TimerWndTest, DestroyBeforeFirstTickStopsEverything) {
    ASSERT_TRUE(timer.create(target, 10));
    EXPECT_TRUE(timer.destroyWindow());
    EXPECT_FALSE(timer.destroyWindow());
    run();
    EXPECT_TRUE(target.ticks.empty());
}

TEST_F(TimerWndTest, ExpiryOfAnotherTimerIsIgnored) {
    ASSERT_TRUE(timer.create(target, 1000));
    const auto first = timer.timerId();
    timer.onTimer(first + 1);
    EXPECT_TRUE(target.ticks.empty());
    timer.destroyWindow();
    ASSERT_TRUE(timer.create(target, 1000));
    EXPECT_NE(timer.timerId(), first);
    timer.onTimer(first);  // the ended timer's expiry, already on its way
    EXPECT_TRUE(target.ticks.empty());
    timer.onTimer(timer.timerId());
    EXPECT_EQ(target.ticks.size(), 1u);
    timer.destroyWindow();
    run();
}

TEST_F(TimerWndTest, SecondCreateIsRefusedAndTinyIntervalsRaised) {
    ASSERT_TRUE(timer.create(target, 0));
    EXPECT_EQ(timer.interval(), CTimerWnd::minInterval);
    EXPECT_FALSE(timer.create(target, 50));
    EXPECT_EQ(timer.interval(), CTimerWnd::minInterval);
}

TEST(TimerWnd, DestroyedTimerIsNeverCalledBack) {
    asio::io_context loop;
    RecordingTarget target;
    {
        const auto timer = std::make_shared<CTimerWnd>(loop);
        timer->create(target, 10);
        std::this_thread::sleep_for(20ms);  // expired, its completion may be queued
        timer->destroyWindow();             // as its owner ends it before letting it go
    }
    loop.run_for(1s);
    EXPECT_TRUE(target.ticks.empty());
}

}  // namespace
}  // namespace qv
