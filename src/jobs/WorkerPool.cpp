/*
 * Runs a fixed list of units on a few threads that claim them in order from a shared index under
 * one mutex. Each thread holds its own shared_ptr to that state, so detached threads keep it alive
 * until the last one exits. Stopping moves the index to the end, and waiting watches the
 * running-thread count, which reaches zero only when every thread has left its loop.
 */
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>

namespace quorvale
{

WorkerPool::WorkerPool(int threadCount, std::vector<Unit> units) : shared(std::make_shared<Shared>())
{
    shared->units = std::move(units);
    shared->unfinished = static_cast<int>(shared->units.size());
    const int n = std::max(1, threadCount);
    shared->runningThreads = n;
    threads.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        threads.emplace_back([s = shared] { threadLoop(s); });
}

WorkerPool::~WorkerPool()
{
    removeAllPending();
    // A zero wait only checks the threads. If all have left their loops they are joined; if any is
    // still inside a unit, all are detached.
    const bool idle = waitForIdle(std::chrono::milliseconds(0));
    for (auto& t : threads)
    {
        if (idle)
            t.join();
        else
            t.detach(); // they hold the shared state and finish on their own
    }
}

void WorkerPool::threadLoop(const std::shared_ptr<Shared>& s)
{
    while (true)
    {
        Unit* unit = nullptr;
        {
            std::lock_guard guard(s->mutex);
            if (s->stop || s->next >= s->units.size())
            {
                --s->runningThreads;
                s->changed.notify_all();
                return;
            }
            // The pointer stays valid because units is never resized after construction. The unit
            // runs outside the lock so other threads can keep claiming units.
            unit = &s->units[s->next++];
        }
        (*unit)();
        {
            std::lock_guard guard(s->mutex);
            --s->unfinished;
        }
        s->changed.notify_all();
    }
}

void WorkerPool::removeAllPending()
{
    {
        std::lock_guard guard(shared->mutex);
        if (!shared->stop)
        {
            shared->stop = true;
            // Pending units will never run: they no longer count as unfinished.
            shared->unfinished -= static_cast<int>(shared->units.size() - shared->next);
            shared->next = shared->units.size();
        }
    }
    shared->changed.notify_all();
}

int WorkerPool::unfinished() const
{
    std::lock_guard guard(shared->mutex);
    return shared->unfinished;
}

bool WorkerPool::waitForIdle(std::optional<std::chrono::milliseconds> limit)
{
    std::unique_lock lock(shared->mutex);
    const auto idle = [this]
    {
        return shared->runningThreads == 0;
    };
    if (!limit)
    {
        shared->changed.wait(lock, idle);
        return true;
    }
    return shared->changed.wait_for(lock, *limit, idle);
}

void WorkerPool::waitForChange(std::chrono::milliseconds interval) const
{
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, interval);
}

namespace
{
std::atomic<bool> interfaceThreadKept{true};
}

void WorkerPool::setInterfaceThread(bool keep)
{
    interfaceThreadKept.store(keep);
}

int WorkerPool::poolSize(int hardwareThreads, int jobs, bool interfaceThread)
{
    // With 8 hardware threads and 20 jobs this gives 7, and with 2 hardware threads it gives 1. A
    // hardware count of 0 ends at 1 through the final max.
    int n = !interfaceThread ? hardwareThreads : (hardwareThreads < 3 ? 1 : hardwareThreads - 1);
    n = std::min(n, jobs);
    n = std::min(n, 8);
    return std::max(n, 1);
}

int WorkerPool::poolSizeForThisMachine(int jobs)
{
    return poolSize(static_cast<int>(std::thread::hardware_concurrency()), jobs, interfaceThreadKept.load());
}

} // namespace quorvale
