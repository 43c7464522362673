#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvale
{

// A pool of threads for one job: units start in the order they were given; results arrive in any
// order. The units and their progress are shared with the threads, so a pool that has to be
// abandoned (a unit that will not stop within the waiting limit) stays memory-safe: its threads
// finish on their own and clean up after themselves.
class WorkerPool
{
public:
    using Unit = std::function<void()>;

    // Owner thread: starts `threads` threads (at least 1) working through `units`.
    WorkerPool(int threads, std::vector<Unit> units);
    // Owner thread: waits for the threads when they are done; otherwise leaves them to finish alone.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Any thread: units not yet started never start.
    void removeAllPending();
    // Owner thread: the number of units that have not finished (pending ones included).
    int unfinished() const;
    // Owner thread: waits until every started unit has finished and the threads have gone idle,
    // at most `limit` (none: no limit). Answers whether they did.
    bool waitForIdle(std::optional<std::chrono::milliseconds> limit);
    // Owner thread: waits up to `interval` for a change; used for the job thread's polling.
    void waitForChange(std::chrono::milliseconds interval) const;

    // The pool size for a job: one thread on machines with fewer than 3 hardware threads, else one
    // less than the hardware threads; never more than the jobs or 8. Without an interface to keep
    // responsive (`interfaceThread` false) every hardware thread works.
    static int poolSize(int hardwareThreads, int jobs, bool interfaceThread = true);
    static int poolSizeForThisMachine(int jobs);
    // Any thread, once at start-up: a front end that displays nothing leaves no thread to an
    // interface, so its jobs fill the machine.
    static void setInterfaceThread(bool keep);

private:
    struct Shared
    {
        std::vector<Unit> units;
        std::size_t next = 0;   // guarded by mutex
        int unfinished = 0;     // guarded by mutex
        int runningThreads = 0; // guarded by mutex
        bool stop = false;      // guarded by mutex
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
    };
    static void threadLoop(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared;
    std::vector<std::thread> threads;
};

} // namespace quorvale
