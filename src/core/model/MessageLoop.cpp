/*
 * Runs work on GLib's default main context, the message thread. Each posted task is wrapped with
 * its optional alive flag in a heap record owned by a one-shot GLib source, which frees the record
 * through the destroy notify whether or not the task ran. A flag already false at post time drops
 * the task, and a flag cleared later skips it at run time. pumpUntil and pumpFor drive the context
 * by hand until a condition or time is reached, drainPending runs whatever is ready, and the two
 * clocks read GLib's monotonic and wall time in milliseconds.
 */
#include "MessageLoop.h"

#include <glib.h>

namespace quorvale
{
namespace
{
struct PostedTask
{
    MessageLoop::Task task;
    AliveFlag alive; // may be null: no alive test
};

gboolean runPostedTask(gpointer data)
{
    auto* posted = static_cast<PostedTask*>(data);
    if (posted->task && (!posted->alive || posted->alive->load()))
        posted->task();
    return G_SOURCE_REMOVE;
}

void destroyPostedTask(gpointer data)
{
    delete static_cast<PostedTask*>(data);
}

void attach(int delayMs, MessageLoop::Task task, AliveFlag alive)
{
    auto* posted = new PostedTask{std::move(task), std::move(alive)};
    // A delay of zero or less uses an idle source; otherwise a timer of that many milliseconds is
    // used.
    GSource* source = delayMs > 0 ? g_timeout_source_new(static_cast<guint>(delayMs)) : g_idle_source_new();
    // Default priority, not idle priority: posted work must not starve behind redraws, and keeps
    // its order relative to timers.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runPostedTask, posted, destroyPostedTask);
    g_source_attach(source, g_main_context_default());
    // The context keeps its own reference after attach, so dropping ours lets the source be freed
    // once runPostedTask removes it.
    g_source_unref(source);
}
} // namespace

AliveFlag makeAliveFlag()
{
    return std::make_shared<std::atomic<bool>>(true);
}

void MessageLoop::post(Task task)
{
    attach(0, std::move(task), nullptr);
}

void MessageLoop::post(const AliveFlag& alive, Task task)
{
    if (alive && !alive->load())
        return;
    attach(0, std::move(task), alive);
}

void MessageLoop::postAfter(int delayMs, Task task)
{
    attach(delayMs, std::move(task), nullptr);
}

void MessageLoop::postAfter(int delayMs, const AliveFlag& alive, Task task)
{
    if (alive && !alive->load())
        return;
    attach(delayMs, std::move(task), alive);
}

bool MessageLoop::pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const double deadline = highResolutionMs() + static_cast<double>(limit.count());
    GMainContext* context = g_main_context_default();
    while (!condition())
    {
        if (highResolutionMs() >= deadline)
            return condition();
        // Block briefly for the next event so the loop does not spin; a short timeout source keeps
        // the deadline honoured even when nothing arrives.
        GSource* wake = g_timeout_source_new(5);
        g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        // The wake source is destroyed whether or not it fired, so leftover timers do not pile up
        // across iterations.
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    return true;
}

void MessageLoop::pumpFor(std::chrono::milliseconds duration)
{
    const double deadline = highResolutionMs() + static_cast<double>(duration.count());
    // The 1000 ms margin makes the deadline condition, not pumpUntil's own limit, end the loop.
    pumpUntil([deadline] { return highResolutionMs() >= deadline; }, duration + std::chrono::milliseconds(1000));
}

void MessageLoop::drainPending()
{
    GMainContext* context = g_main_context_default();
    // Non-blocking iterations repeat until one dispatches nothing, so work posted by running tasks
    // is drained too.
    while (g_main_context_iteration(context, FALSE))
    {
    }
}

double highResolutionMs()
{
    return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

std::int64_t wallClockMs()
{
    return g_get_real_time() / 1000;
}

} // namespace quorvale
