#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvale::audio
{

// Whether a thread working on one file may add a helper thread: only while every thread doing file
// work, workers and helpers counted, still has a hardware thread to itself. So the one-worker pool of
// a 2-thread machine gets a helper, while pools that fill the machine do not oversubscribe it.
// Any thread.
constexpr bool helperAllowed(int hardwareThreads, int busyWorkers, int busyHelpers)
{
    return busyWorkers + busyHelpers + 1 <= hardwareThreads;
}

// Marks the calling thread as doing one file's work for as long as it lives; the helper budget counts
// these. Any thread; scopes nest.
class FileWorkScope
{
public:
    FileWorkScope();
    ~FileWorkScope();
    FileWorkScope(const FileWorkScope&) = delete;
    FileWorkScope& operator=(const FileWorkScope&) = delete;

    // Threads inside a scope and helpers running, process-wide (a snapshot).
    static int busyWorkers();
    static int busyHelpers();
};

// One extra thread that runs a file's side work (metering, writing) in the order it is posted, beside
// the thread that owns it. Owned and used by one thread; destroying it waits for every posted task.
class HelperThread
{
public:
    using Task = std::function<void()>;

    // A running helper when helperAllowed() says so for this machine, else null (the caller then does
    // the work itself). The caller must be inside a FileWorkScope.
    static std::unique_ptr<HelperThread> tryStart();
    static std::unique_ptr<HelperThread> tryStart(int hardwareThreads);

    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Owner thread: queues `task` after the ones posted before.
    void post(Task task);
    // Owner thread: waits until the first `count` posted tasks have finished.
    void waitUntilDone(std::uint64_t count);
    // Owner thread: true once more file work runs than the machine has threads for, counting this
    // helper; the owner should then let it go (destroy it) and carry on alone.
    bool overBudget() const;

private:
    explicit HelperThread(int hardwareThreads);
    void run();

    const int hardwareThreads;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> queue;     // guarded by mutex
    std::uint64_t finished = 0; // guarded by mutex
    bool stopping = false;      // guarded by mutex
    std::thread thread;
};

} // namespace quorvale::audio
