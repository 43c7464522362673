/*
 * Counts, process-wide, the threads doing file work and the helper threads running, and gives a
 * file's worker at most the helpers that budget allows. tryStart reserves a helper slot with a
 * compare-and-swap before the thread exists, and the destructor gives the slot back after join.
 * The owner posts tasks and waits on a count of finished ones. Destroying a helper lets it drain
 * its queue first.
 */
#include "audio/HelperThread.h"

#include <atomic>

namespace quorvale::audio
{
namespace
{
std::atomic<int> workers{0};
std::atomic<int> helpers{0};
} // namespace

FileWorkScope::FileWorkScope()
{
    ++workers;
}

FileWorkScope::~FileWorkScope()
{
    --workers;
}

int FileWorkScope::busyWorkers()
{
    return workers.load();
}

int FileWorkScope::busyHelpers()
{
    return helpers.load();
}

std::unique_ptr<HelperThread> HelperThread::tryStart()
{
    return tryStart(static_cast<int>(std::thread::hardware_concurrency()));
}

std::unique_ptr<HelperThread> HelperThread::tryStart(int hardwareThreads)
{
    // Retries when another thread changes the helper count between the check and the increment, so
    // two callers cannot both take the last free hardware thread.
    int running = helpers.load();
    do
    {
        if (!helperAllowed(hardwareThreads, workers.load(), running))
            return nullptr;
    } while (!helpers.compare_exchange_weak(running, running + 1));
    return std::unique_ptr<HelperThread>(new HelperThread(hardwareThreads));
}

HelperThread::HelperThread(int hardwareThreadCount) : hardwareThreads(hardwareThreadCount)
{
    thread = std::thread([this] { run(); });
}

HelperThread::~HelperThread()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
    --helpers;
}

void HelperThread::run()
{
    std::unique_lock lock(mutex);
    for (;;)
    {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return; // stopping, and every posted task has run
        Task task = std::move(queue.front());
        lock.unlock();
        task();
        task = nullptr; // whatever the task holds goes before it counts as finished
        lock.lock();
        // The task leaves the queue only after it has run, so the destructor's wait cannot end the
        // thread while one is still running.
        queue.pop_front();
        ++finished;
        changed.notify_all();
    }
}

void HelperThread::post(Task task)
{
    {
        const std::lock_guard lock(mutex);
        queue.push_back(std::move(task));
    }
    changed.notify_all();
}

void HelperThread::waitUntilDone(std::uint64_t count)
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this, count] { return finished >= count; });
}

bool HelperThread::overBudget() const
{
    return workers.load() + helpers.load() > hardwareThreads;
}

} // namespace quorvale::audio
