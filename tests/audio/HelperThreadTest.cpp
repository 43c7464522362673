#include "audio/HelperThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quorvale::audio
{
namespace
{

TEST(HelperThread, AllowedOnlyWhileEveryBusyThreadHasAHardwareThread)
{
    struct Case
    {
        int hardware;
        int workers;
        int helpers;
        bool allowed;
    };
    for (const Case c : {
             Case{2, 1, 0, true},   // the one-worker pool of a 2-thread machine
             Case{2, 1, 1, false},  // ... gets one helper, not two
             Case{2, 2, 0, false},  // two workers already fill it
             Case{1, 1, 0, false},  // nothing to spare
             Case{4, 3, 0, true},   // a pool of 3 on 4 threads leaves one
             Case{4, 3, 1, false},  //
             Case{16, 8, 7, true},  // the largest pool (8) on 16 threads: a helper for each worker
             Case{16, 8, 8, false}, //
             Case{8, 0, 0, true},   // a caller outside any pool
         })
    {
        EXPECT_EQ(helperAllowed(c.hardware, c.workers, c.helpers), c.allowed)
            << c.hardware << " threads, " << c.workers << " workers, " << c.helpers << " helpers";
    }
}

TEST(HelperThread, BudgetCountsWorkersAndHelpersProcessWide)
{
    ASSERT_EQ(FileWorkScope::busyWorkers(), 0);
    ASSERT_EQ(FileWorkScope::busyHelpers(), 0);
    {
        const FileWorkScope worker;
        auto helper = HelperThread::tryStart(2);
        ASSERT_NE(helper, nullptr);
        EXPECT_EQ(FileWorkScope::busyHelpers(), 1);
        EXPECT_FALSE(helper->overBudget());
        EXPECT_EQ(HelperThread::tryStart(2), nullptr); // the second core is taken
        {
            const FileWorkScope secondWorker;
            EXPECT_TRUE(helper->overBudget()); // three busy threads on two
        }
        EXPECT_FALSE(helper->overBudget());
        helper.reset();
        EXPECT_EQ(FileWorkScope::busyHelpers(), 0);
        EXPECT_NE(HelperThread::tryStart(2), nullptr);
    }
    EXPECT_EQ(FileWorkScope::busyWorkers(), 0);
    EXPECT_EQ(FileWorkScope::busyHelpers(), 0);
}

TEST(HelperThread, RunsTasksInOrderOffTheOwnerThreadAndFinishesThemBeforeItGoes)
{
    const FileWorkScope worker;
    auto helper = HelperThread::tryStart(2);
    ASSERT_NE(helper, nullptr);
    std::vector<int> seen; // written only by the helper, read once it is gone
    std::atomic<int> completed{0};
    std::atomic<bool> offOwner{true};
    const auto owner = std::this_thread::get_id();
    for (int i = 0; i < 50; ++i)
        helper->post(
            [&seen, &completed, &offOwner, owner, i]
            {
                if (std::this_thread::get_id() == owner)
                    offOwner = false;
                if (i % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                seen.push_back(i);
                ++completed;
            });
    helper->waitUntilDone(20);
    EXPECT_GE(completed.load(), 20);
    for (int i = 50; i < 100; ++i)
        helper->post([&seen, i] { seen.push_back(i); });
    helper.reset();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(offOwner);
}

} // namespace
} // namespace quorvale::audio
