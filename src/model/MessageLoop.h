#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// The message thread is the thread that runs GLib's default main context: the desktop's GTK loop,
// the CLI's and the browser mode's GMainLoop, or a test pumping it. Work handed over from other
// threads, and every timer, runs there.

namespace quorvale
{

// Shared "target still alive" flag: posted tasks and timers hold a copy and do nothing once it reads
// false.
using AliveFlag = std::shared_ptr<std::atomic<bool>>;
AliveFlag makeAliveFlag();

class MessageLoop
{
public:
    using Task = std::function<void()>;

    // Any thread: run `task` later on the message thread, in posting order.
    static void post(Task task);
    // Any thread: the same, but the task does nothing unless `alive` still reads true when it runs.
    static void post(const AliveFlag& alive, Task task);
    // Any thread: run `task` on the message thread after `delayMs` milliseconds.
    static void postAfter(int delayMs, Task task);
    static void postAfter(int delayMs, const AliveFlag& alive, Task task);

    // Message thread: dispatches pending events until `condition` holds or `limit` passes. Answers
    // whether the condition held. Used by the CLI and the tests.
    static bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // Message thread: dispatches events for `duration`.
    static void pumpFor(std::chrono::milliseconds duration);
    // Message thread: dispatches everything that is ready now, without waiting.
    static void drainPending();
};

// Milliseconds from a monotonic high-resolution clock.
double highResolutionMs();
// Milliseconds since 1970 (wall clock).
std::int64_t wallClockMs();

} // namespace quorvale
