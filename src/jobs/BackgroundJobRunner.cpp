/*
 * Runs one job at a time on a dedicated thread, which sleeps on a condition variable until post,
 * requestCancel or the destructor sets `woken`. The owner and the thread share only Core, through
 * a shared pointer, so a detached thread keeps Core alive after the runner is gone. post fills the
 * slot under the lock. The loop takes the slot, runs the dispatcher, clears the active and cancel
 * flags and then posts the completion.
 */
#include "BackgroundJobRunner.h"

#include "model/MessageLoop.h"

#include <pthread.h>

namespace quorvale
{

BackgroundJobRunner::BackgroundJobRunner(JobDispatcher dispatcher) : core(std::make_shared<Core>())
{
    // An empty dispatcher falls back to runJobOfKind.
    core->dispatcher = dispatcher ? std::move(dispatcher) : JobDispatcher(runJobOfKind);
    thread = std::thread(
        [c = core]
        {
            pthread_setname_np(pthread_self(), "QuorvaleWork");
            threadLoop(c);
        });
}

BackgroundJobRunner::~BackgroundJobRunner()
{
    // Both flags are set before `woken`, so the loop sees the exit request as soon as it wakes.
    core->cancelRequested->store(true);
    core->exitRequested->store(true);
    {
        std::lock_guard guard(core->lock);
        core->woken = true;
    }
    core->wake.notify_all();
    bool finished = false;
    {
        std::unique_lock lock(core->finishedLock);
        // A job that ends within 2 s is joined; one still running after 10 s is detached.
        finished = core->finishedChanged.wait_for(lock, std::chrono::milliseconds(kStopTimeoutMs),
                                                  [this] { return core->finished; });
    }
    // A job that ignores the cancel for 10 s is left to finish on its own; it only holds shared state.
    if (finished)
        thread.join();
    else
        thread.detach();
}

bool BackgroundJobRunner::post(JobRequest request)
{
    {
        std::lock_guard guard(core->lock);
        // There is a single slot, so a second post while a job runs is refused rather than queued.
        if (core->jobActive.load())
            return false;
        core->slot = std::move(request);
        // Clearing here means a cancel requested before this post does not stop the new job.
        core->cancelRequested->store(false);
        core->jobActive.store(true);
        core->woken = true;
    }
    core->wake.notify_all();
    return true;
}

void BackgroundJobRunner::requestCancel()
{
    core->cancelRequested->store(true);
    {
        std::lock_guard guard(core->lock);
        core->woken = true;
    }
    core->wake.notify_all();
}

void BackgroundJobRunner::threadLoop(const std::shared_ptr<Core>& c)
{
    while (!c->exitRequested->load())
    {
        JobRequest request;
        {
            std::unique_lock lock(c->lock);
            // The 200 ms timeout lets the loop check the exit flag again even if it misses a
            // notify.
            if (!c->wake.wait_for(lock, std::chrono::milliseconds(200), [&c] { return c->woken; }))
                continue;
            c->woken = false;
            request = std::move(c->slot);
            // The slot is emptied, so a wake from requestCancel finds a request of kind none and
            // goes round again.
            c->slot = JobRequest{};
        }
        if (c->exitRequested->load())
            break;
        if (request.kind == JobRequestKind::none)
            continue;

        JobContext context(c->cancelRequested, c->exitRequested);
        c->dispatcher(request, context);
        auto completion = std::move(context.completionTask);
        c->jobActive.store(false);
        // A cancel raised during this job is cleared before the next one is posted.
        c->cancelRequested->store(false);
        if (completion)
            MessageLoop::post(std::move(completion));
    }
    // Reached on exit, so jobActive never stays set for a thread that has stopped.
    c->jobActive.store(false);
    {
        std::lock_guard guard(c->finishedLock);
        c->finished = true;
    }
    c->finishedChanged.notify_all();
}

} // namespace quorvale
