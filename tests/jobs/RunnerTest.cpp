/*
 * Tests three pieces of the job machinery: the worker-pool size formula, the single-job
 * BackgroundJobRunner, and runEntryJobsOnWorker, which runs a per-entry function over eligible
 * entries and reports progress. The runner takes a job function that runs off the test thread and
 * may set context.completionTask. The tests pump MessageLoop on their own thread so that those
 * tasks run there. Cancel and stop flags are shared atomics handed to JobContext, and job
 * functions poll them through cancelRequested and shouldStop.
 */
#include "jobs/BackgroundJobRunner.h"
#include "jobs/EntryJobs.h"
#include "jobs/WorkerPool.h"
#include "model/MessageLoop.h"

#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace quorvale;
using namespace std::chrono_literals;

TEST(WorkerPool, SizeFollowsHardwareThreadsJobsAndTheCap)
{
    struct Case
    {
        int hardware, jobs, expected;
    };
    // With an interface, one hardware thread is kept back. For example, 4 threads and 10 jobs give
    // 3, and 3 threads give 2. The pool never exceeds 8 (16 threads give 8), never exceeds the job
    // count (4 threads and 2 jobs give 2), and never drops below 1.
    const Case cases[] = {{2, 10, 1}, {1, 10, 1}, {16, 100, 8}, {4, 2, 2},
                          {4, 10, 3}, {3, 10, 2}, {64, 1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(WorkerPool::poolSize(c.hardware, c.jobs), c.expected)
            << c.hardware << " threads, " << c.jobs << " jobs";
    // Headless: no thread is left to an interface.
    const Case headless[] = {{2, 10, 2}, {1, 10, 1}, {16, 100, 8}, {4, 2, 2},
                             {4, 10, 4}, {64, 1, 1}, {2, 0, 1}};
    // Passing false as the third argument means headless. The same 4 threads and 10 jobs now give
    // 4, and zero jobs still give 1.
    for (const auto& c : headless)
        EXPECT_EQ(WorkerPool::poolSize(c.hardware, c.jobs, false), c.expected)
            << c.hardware << " threads, " << c.jobs << " jobs, headless";
}

TEST(Runner, PostingWhileAJobRunsIsRefusedAndItsCallbacksNeverRun)
{
    // `release` holds the first job inside its loop, so the second post arrives while that job is
    // active.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    BackgroundJobRunner runner(
        [&](JobRequest& request, JobContext& context)
        {
            ++started;
            // shouldStop also ends the wait, so the job does not spin forever once the runner is
            // told to stop.
            while (!release && !context.shouldStop())
                std::this_thread::sleep_for(1ms);
            // The callback is copied into the completion task, which the runner hands to the
            // message thread after the job function returns.
            context.completionTask = [cb = request.onPreviewFinished]
            {
                cb();
            };
        });
    int firstFinished = 0;
    int refusedFinished = 0;
    JobRequest first;
    first.kind = JobRequestKind::preview;
    first.onPreviewFinished = [&]
    {
        ++firstFinished;
    };
    ASSERT_TRUE(runner.post(std::move(first)));
    EXPECT_TRUE(runner.jobActive());
    JobRequest second;
    second.kind = JobRequestKind::preview;
    second.onPreviewFinished = [&]
    {
        ++refusedFinished;
    };
    // A post while a job is active returns false, and the refused request, callback included, is
    // dropped.
    EXPECT_FALSE(runner.post(std::move(second)));
    release = true;
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return firstFinished == 1; }, 5s));
    // Extra pumping gives any further queued task 250 ms to run, so the zero count for the refused
    // job is meaningful.
    MessageLoop::pumpFor(250ms);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(refusedFinished, 0);
}

TEST(Runner, CompletionRunsOnTheMessageThreadAfterTheJobIsInactive)
{
    // runnerPtr lets the completion callback reach the runner, which the job lambda cannot capture
    // while the runner is still being constructed.
    BackgroundJobRunner* runnerPtr = nullptr;
    BackgroundJobRunner runner(
        [](JobRequest& request, JobContext& context)
        {
            if (request.onPreviewFinished)
                context.completionTask = [cb = request.onPreviewFinished]
                {
                    cb();
                };
        });
    runnerPtr = &runner;
    bool activeAtCompletion = true;
    std::thread::id completionThread;
    bool chainedPostAccepted = false;
    JobRequest request;
    request.kind = JobRequestKind::preview;
    request.onPreviewFinished = [&]
    {
        // Three readings are taken inside the completion: whether the runner still counts the job
        // as active, which thread is running, and whether a new post is accepted from there.
        activeAtCompletion = runnerPtr->jobActive();
        completionThread = std::this_thread::get_id();
        JobRequest next;
        next.kind = JobRequestKind::import;
        chainedPostAccepted = runnerPtr->post(std::move(next));
    };
    ASSERT_TRUE(runner.post(std::move(request)));
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return completionThread != std::thread::id(); }, 5s));
    EXPECT_FALSE(activeAtCompletion);
    EXPECT_EQ(completionThread, std::this_thread::get_id());
    EXPECT_TRUE(chainedPostAccepted) << "a completion may post the next job at once";
    // Waits for the chained import job to finish before the runner goes out of scope.
    MessageLoop::pumpUntil([&] { return !runner.jobActive(); }, 5s);
}

TEST(Runner, CancelReachesTheJobAndIsClearedAfterIt)
{
    std::atomic<bool> sawCancel{false};
    BackgroundJobRunner runner(
        [&](JobRequest&, JobContext& context)
        {
            // The 10 s deadline ends the job even if the cancel never arrives.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!context.cancelRequested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            sawCancel = context.cancelRequested();
        });
    JobRequest request;
    request.kind = JobRequestKind::analyze;
    ASSERT_TRUE(runner.post(std::move(request)));
    // The short sleep gives the worker time to enter the job before the cancel is requested.
    std::this_thread::sleep_for(20ms);
    runner.requestCancel();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !runner.jobActive(); }, 5s));
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(runner.cancelRequested()) << "a cancel never carries over to the next job";
}

TEST(Runner, DestructionDuringAJobCancelsAndWaitsForIt)
{
    // The flag is held by shared_ptr and captured by value, so the job refers to no test local.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        BackgroundJobRunner runner(
            [finished](JobRequest&, JobContext& context)
            {
                while (!context.shouldStop())
                    std::this_thread::sleep_for(1ms);
                *finished = true;
            });
        JobRequest request;
        request.kind = JobRequestKind::analyze;
        ASSERT_TRUE(runner.post(std::move(request)));
        // Leaving this scope destroys the runner while the job is still polling shouldStop.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(*finished) << "the destructor waited for the job to notice the cancel";
}

namespace
{
// Builds one entry per status, with its index as relativePath, so a run function can pick entries
// out by position.
std::vector<FileEntry> entriesWithStatuses(std::initializer_list<EntryStatus> statuses)
{
    std::vector<FileEntry> list;
    for (const auto s : statuses)
    {
        FileEntry e;
        e.status = s;
        e.relativePath = std::to_string(list.size());
        list.push_back(e);
    }
    return list;
}

// Returns a context whose cancel and stop flags are both false and are never set.
JobContext idleContext()
{
    return JobContext(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false));
}
} // namespace

TEST(EntryJobs, OnlyAnalyzedAndWarnedEntriesRunAndEachIsReportedTwice)
{
    // Three of the six entries are eligible: indices 0 and 5 (analyzed) and 2 (warning). Pending,
    // skipped and failed entries are not run.
    auto entries = entriesWithStatuses({EntryStatus::analyzed, EntryStatus::pending, EntryStatus::warning,
                                        EntryStatus::skipped, EntryStatus::failed, EntryStatus::analyzed});
    std::mutex m;
    std::vector<std::tuple<int, EntryStatus, int, int>> reports;
    auto context = idleContext();
    // The second argument, 3, comes back as `total` in every report. The progress callback may be
    // called from several workers, hence the mutex.
    runEntryJobsOnWorker(
        entries, 3,
        [&](int index, EntryOutcome outcome, int done, int total)
        {
            std::lock_guard guard(m);
            reports.emplace_back(index, outcome.status, done, total);
        },
        [](FileEntry& e)
        {
            // Entry 2 fails; the others succeed.
            const bool ok = e.relativePath != "2";
            e.status = ok ? EntryStatus::done : EntryStatus::failed;
            e.statusMessage = ok ? "" : "broken";
            return ok;
        },
        context);
    // Each eligible entry is reported twice, once as processing and once with its outcome, which
    // gives 6 reports with 3 of them processing.
    ASSERT_EQ(reports.size(), 6u);
    std::set<int> indices;
    int processingReports = 0;
    for (const auto& [index, status, done, total] : reports)
    {
        indices.insert(index);
        EXPECT_EQ(total, 3);
        if (status == EntryStatus::processing)
            ++processingReports;
    }
    EXPECT_EQ(indices, (std::set<int>{0, 2, 5}));
    EXPECT_EQ(processingReports, 3);
    // Entry 2 ends failed through the run function. Entry 4 was failed beforehand and is left
    // untouched, as are entries 1 and 3.
    EXPECT_EQ(entries[0].status, EntryStatus::done);
    EXPECT_EQ(entries[1].status, EntryStatus::pending);
    EXPECT_EQ(entries[2].status, EntryStatus::failed);
    EXPECT_EQ(entries[3].status, EntryStatus::skipped);
    EXPECT_EQ(entries[4].status, EntryStatus::failed);
    EXPECT_EQ(entries[5].status, EntryStatus::done);
}

TEST(EntryJobs, AFailedEntryKeepsTheDoneCountOfTheReportBeforeIt)
{
    // One worker thread on this machine size keeps the order deterministic enough to read counts:
    // run entries one at a time by making the pool size 1 through a single entry per call.
    auto entries = entriesWithStatuses({EntryStatus::analyzed});
    std::vector<int> doneCounts;
    auto context = idleContext();
    runEntryJobsOnWorker(
        entries, 1, [&](int, EntryOutcome, int done, int) { doneCounts.push_back(done); },
        [](FileEntry& e)
        {
            e.status = EntryStatus::failed;
            return false;
        },
        context);
    // Both reports, the processing one and the failure, carry a done count of 0, because a failure
    // does not advance it.
    EXPECT_EQ(doneCounts, (std::vector<int>{0, 0}));
}

TEST(EntryJobs, NothingEligibleMeansNoWorkAndNoReports)
{
    auto entries = entriesWithStatuses({EntryStatus::pending, EntryStatus::skipped, EntryStatus::failed});
    int reports = 0;
    int runs = 0;
    auto context = idleContext();
    runEntryJobsOnWorker(
        entries, 0, [&](int, EntryOutcome, int, int) { ++reports; },
        [&](FileEntry&)
        {
            ++runs;
            return true;
        },
        context);
    // With no eligible entries, neither callback runs and the list keeps its size.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(entries.size(), 3u);
}

TEST(EntryJobs, CancelStopsEntriesThatHaveNotBegun)
{
    auto entries = entriesWithStatuses({EntryStatus::analyzed, EntryStatus::analyzed, EntryStatus::analyzed,
                                        EntryStatus::analyzed, EntryStatus::analyzed, EntryStatus::analyzed});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    JobContext context(cancel, std::make_shared<std::atomic<bool>>(false));
    std::atomic<int> runs{0};
    runEntryJobsOnWorker(
        entries, 6, {},
        [&](FileEntry& e)
        {
            ++runs;
            *cancel = true; // the first entry to run cancels the job
            std::this_thread::sleep_for(20ms);
            e.status = EntryStatus::done;
            return true;
        },
        context);
    // Entries that had not begun when the flag was set are not run, so fewer than six run. The
    // exact count depends on how many workers started at once.
    EXPECT_LT(runs.load(), 6);
    EXPECT_EQ(entries.size(), 6u);
}
