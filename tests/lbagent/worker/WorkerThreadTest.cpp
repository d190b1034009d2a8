/*
 * Checks that a WorkerThread runs posted jobs one after another at its priority, and that
 * destroying it requests a stop of the running job and discards those still waiting. Both tests
 * end the worker's scope before they look at the results.
 */
#include "lbagent/worker/WorkerThread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace qv {
namespace {

TEST(WorkerThread, RunsJobsInOrderAtItsPriority) {
    std::vector<int> order;
    std::promise<int> policy;
    {
        WorkerThread worker(WorkerThread::Priority::Lowest);
        for (int i = 0; i < 3; ++i) worker.post([&order, i](std::stop_token) { order.push_back(i); });
        worker.post([&policy](std::stop_token) { policy.set_value(::sched_getscheduler(0)); });
        // Waiting here also proves that the three jobs before it ran; destroying the worker
        // earlier could drop them.
        EXPECT_EQ(policy.get_future().get(), SCHED_IDLE);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(WorkerThread, GoingAwayStopsTheRunningJobAndDropsTheWaitingOnes) {
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> laterRan{false};
    {
        WorkerThread worker(WorkerThread::Priority::Normal);
        worker.post([&](std::stop_token stop) {
            started = true;
            started.notify_all();
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, stop, [] { return false; });  // until the worker goes
            stopped = true;
        });
        worker.post([&](std::stop_token) { laterRan = true; });
        // Without this wait the worker could go before the first job began, and stopped would stay
        // false.
        started.wait(false);
    }
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(laterRan);
}

}  // namespace
}  // namespace qv
