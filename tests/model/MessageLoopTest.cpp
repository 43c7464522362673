/*
 * Tests MessageLoop, a task queue that runs tasks on whichever thread pumps it. It covers the
 * order of posted tasks, tasks posted from another thread, tasks tied to an alive flag that is
 * later cleared, delayed tasks, and the time limit of pumpUntil.
 */
#include "model/MessageLoop.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quorvale;
using namespace std::chrono_literals;

TEST(MessageLoop, PostedTasksRunInOrderOnThePumpingThread)
{
    std::vector<int> order;
    const auto self = std::this_thread::get_id();
    bool sameThread = true;
    for (int i = 0; i < 5; ++i)
        MessageLoop::post(
            [&, i]
            {
                order.push_back(i);
                sameThread = sameThread && std::this_thread::get_id() == self;
            });
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return order.size() == 5; }, 2s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(sameThread);
}

TEST(MessageLoop, TasksFromOtherThreadsArriveOnTheMessageThread)
{
    std::atomic<int> ran{0};
    std::thread::id runner;
    std::thread worker(
        [&]
        {
            MessageLoop::post(
                [&]
                {
                    runner = std::this_thread::get_id();
                    ++ran;
                });
        });
    // Joining first means the task is already queued before pumping starts.
    worker.join();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return ran == 1; }, 2s));
    EXPECT_EQ(runner, std::this_thread::get_id());
}

TEST(MessageLoop, DeadFlagTurnsPendingTasksIntoNoOps)
{
    auto alive = makeAliveFlag();
    int ran = 0;
    MessageLoop::post(alive, [&] { ++ran; });
    // postAfter takes its delay in milliseconds. Pumping 60 ms outlasts this 10 ms delay, so the
    // task would have run if the flag were still true.
    MessageLoop::postAfter(10, alive, [&] { ++ran; });
    alive->store(false);
    // A task posted after the flag is cleared is also skipped.
    MessageLoop::post(alive, [&] { ++ran; });
    MessageLoop::pumpFor(60ms);
    EXPECT_EQ(ran, 0);
}

TEST(MessageLoop, DelayedTaskWaitsItsTime)
{
    const double start = highResolutionMs();
    double firedAt = 0;
    MessageLoop::postAfter(80, [&] { firedAt = highResolutionMs(); });
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return firedAt > 0; }, 2s));
    EXPECT_GE(firedAt - start, 79.0);
}

TEST(MessageLoop, PumpUntilGivesUpAtTheLimit)
{
    const double start = highResolutionMs();
    // pumpUntil answers false when the condition never holds, and returns only after about the
    // full 50 ms.
    EXPECT_FALSE(MessageLoop::pumpUntil([] { return false; }, 50ms));
    EXPECT_GE(highResolutionMs() - start, 49.0);
}
