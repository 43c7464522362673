#pragma once

#include "JobRecords.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvale
{

// What a job body sees of the runner: the cancel and exit flags, and where to leave its completion.
class JobContext
{
public:
    // Any thread.
    bool cancelRequested() const { return cancel->load(); }
    bool shouldExit() const { return exit->load(); }
    bool shouldStop() const { return cancelRequested() || shouldExit(); }
    // The flag measurement and rendering read once per block.
    const std::shared_ptr<std::atomic<bool>>& cancelFlag() const { return cancel; }

    // Runner thread: the job's final notification, posted to the message thread when the job ends.
    std::function<void()> completionTask;

    JobContext(std::shared_ptr<std::atomic<bool>> cancelFlag_, std::shared_ptr<std::atomic<bool>> exitFlag_)
        : cancel(std::move(cancelFlag_)), exit(std::move(exitFlag_))
    {
    }

private:
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> exit;
};

// The one background thread ("QuorvaleWork") on which all long work of the batch runs: one job at a
// time, posted into a single request slot. Per-entry work fans out to a pool of worker threads; the
// job's completion is posted to the message thread after the job is marked inactive, so a completion
// may post the next job at once.
class BackgroundJobRunner
{
public:
    // Runs the body for a request's kind on the runner thread. The default dispatches to the import,
    // analyse, preview and export jobs.
    using JobDispatcher = std::function<void(JobRequest&, JobContext&)>;

    // Message thread: creates and starts the thread.
    explicit BackgroundJobRunner(JobDispatcher dispatcher = {});
    // Message thread: cancels, wakes the thread and waits up to 10 s for it to end.
    ~BackgroundJobRunner();
    BackgroundJobRunner(const BackgroundJobRunner&) = delete;
    BackgroundJobRunner& operator=(const BackgroundJobRunner&) = delete;

    // Message thread: fills the request slot, clears the cancel request, marks a job active and wakes
    // the thread. Refused (false; the request and its callbacks are dropped) while a job is active.
    bool post(JobRequest request);

    // Any thread: a job has been posted and has not finished yet.
    bool jobActive() const { return core->jobActive.load(); }
    // Any thread: ask the running job to stop and wake the thread.
    void requestCancel();
    bool cancelRequested() const { return core->cancelRequested->load(); }

    static constexpr int kStopTimeoutMs = 10000;

private:
    struct Core
    {
        std::mutex lock; // guards the slot and `woken`
        std::condition_variable wake;
        bool woken = false;
        JobRequest slot;
        std::atomic<bool> jobActive{false};
        std::shared_ptr<std::atomic<bool>> cancelRequested = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<bool>> exitRequested = std::make_shared<std::atomic<bool>>(false);
        std::mutex finishedLock;
        std::condition_variable finishedChanged;
        bool finished = false;
        JobDispatcher dispatcher;
    };
    static void threadLoop(const std::shared_ptr<Core>& core);

    std::shared_ptr<Core> core;
    std::thread thread;
};

// The default dispatcher: import, analyse, preview and export.
void runJobOfKind(JobRequest& request, JobContext& context);

} // namespace quorvale
