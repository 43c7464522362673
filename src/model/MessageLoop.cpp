#include "MessageLoop.h"

#include <algorithm>
#include <deque>
#include <glib.h>
#include <mutex>

namespace quorvale
{
namespace
{
struct PostedTask
{
    MessageLoop::Task task;
    AliveFlag alive; // may be null: no alive test
};

void runTask(const PostedTask& posted)
{
    if (posted.task && (!posted.alive || posted.alive->load()))
        posted.task();
}

// Tasks cross threads through this queue, guarded by a standard mutex, rather than through GLib's
// own structures: the hand-over is then visible to the thread sanitizer, and posting costs one lock
// and a wake-up instead of a new source per task. One source on the default context drains it.
struct TaskQueue
{
    std::mutex mutex;
    std::deque<PostedTask> tasks;

    struct Source
    {
        GSource base;
        TaskQueue* queue;
    };

    static gboolean prepare(GSource* source, gint* timeout)
    {
        *timeout = -1;
        return hasWork(source);
    }
    static gboolean check(GSource* source) { return hasWork(source); }
    static gboolean hasWork(GSource* source)
    {
        auto* q = reinterpret_cast<Source*>(source)->queue;
        std::lock_guard guard(q->mutex);
        return q->tasks.empty() ? FALSE : TRUE;
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
    {
        auto* q = reinterpret_cast<Source*>(source)->queue;
        // Run what was queued before this turn; tasks posted meanwhile run in the next turn, so a
        // task that posts again cannot starve the rest of the loop.
        std::deque<PostedTask> batch;
        {
            std::lock_guard guard(q->mutex);
            batch.swap(q->tasks);
        }
        for (auto& posted : batch)
            runTask(posted);
        return G_SOURCE_CONTINUE;
    }

    TaskQueue()
    {
        static GSourceFuncs funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};
        GSource* source = g_source_new(&funcs, sizeof(Source));
        reinterpret_cast<Source*>(source)->queue = this;
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_name(source, "quorvale-message-queue");
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }

    void push(PostedTask task)
    {
        {
            std::lock_guard guard(mutex);
            tasks.push_back(std::move(task));
        }
        g_main_context_wakeup(g_main_context_default());
    }
};

TaskQueue& queue()
{
    static TaskQueue instance;
    return instance;
}

// Attach the queue's source while the process is still single-threaded (static initialisation
// runs on the main thread), so no other thread ever touches GLib's source list.
[[maybe_unused]] const bool queueAttachedAtStart = (queue(), true);

gboolean runTimedTask(gpointer data)
{
    runTask(*static_cast<PostedTask*>(data));
    return G_SOURCE_REMOVE;
}

void destroyTimedTask(gpointer data)
{
    delete static_cast<PostedTask*>(data);
}

void attachTimer(int delayMs, PostedTask posted)
{
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max(0, delayMs)));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runTimedTask, new PostedTask(std::move(posted)), destroyTimedTask);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void post(int delayMs, MessageLoop::Task task, AliveFlag alive)
{
    if (delayMs <= 0)
    {
        queue().push(PostedTask{std::move(task), std::move(alive)});
        return;
    }
    // Timers are created on the message thread itself, reached through the queue.
    queue().push(PostedTask{[delayMs, task = std::move(task), alive]() mutable {
                                attachTimer(delayMs, PostedTask{std::move(task), alive});
                            },
                            nullptr});
}
} // namespace

AliveFlag makeAliveFlag()
{
    return std::make_shared<std::atomic<bool>>(true);
}

void MessageLoop::post(Task task)
{
    quorvale::post(0, std::move(task), nullptr);
}

void MessageLoop::post(const AliveFlag& alive, Task task)
{
    if (alive && !alive->load())
        return;
    quorvale::post(0, std::move(task), alive);
}

void MessageLoop::postAfter(int delayMs, Task task)
{
    quorvale::post(delayMs, std::move(task), nullptr);
}

void MessageLoop::postAfter(int delayMs, const AliveFlag& alive, Task task)
{
    if (alive && !alive->load())
        return;
    quorvale::post(delayMs, std::move(task), alive);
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
        g_source_set_callback(
            wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    return true;
}

void MessageLoop::pumpFor(std::chrono::milliseconds duration)
{
    const double deadline = highResolutionMs() + static_cast<double>(duration.count());
    pumpUntil([deadline] { return highResolutionMs() >= deadline; },
              duration + std::chrono::milliseconds(1000));
}

void MessageLoop::drainPending()
{
    GMainContext* context = g_main_context_default();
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
