// A command given right after a cancel keeps the busy state it raised until its own job ends: the
// cancelled job's late completion may not lower it.
#include "ControllerFixture.h"

#include <thread>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{
// Preview jobs that hold the runner until released or cancelled, then end as real ones do: with
// their completion.
struct HeldPreviews
{
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    // Set when a completion reaches the message thread (the first of its two steps there).
    std::shared_ptr<std::atomic<int>> completionsArrived = std::make_shared<std::atomic<int>>(0);

    BackgroundJobRunner::JobDispatcher dispatcher() const
    {
        return [release = release, arrived = completionsArrived](JobRequest& request, JobContext& context)
        {
            while (!release->load() && !context.shouldStop())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (request.onPreviewFinished)
                context.completionTask = [arrived, finished = std::move(request.onPreviewFinished)]
                {
                    ++*arrived;
                    finished();
                };
        };
    }
};

class BusyAcrossCancel : public ControllerFixture
{
protected:
    HeldPreviews previews;

    void start(int minimumBusy)
    {
        minimumBusyMs = minimumBusy;
        AppController::Parts parts;
        parts.minimumBusyMs = minimumBusyMs;
        parts.jobDispatcher = previews.dispatcher();
        controller = std::make_unique<AppController>(
            SettingsStore(settingsFile(), dir / "legacy/Tallowmere.settings"), desktop, std::move(parts));
        controller->addListener(&listener);
        setEntries({entryWithStatus(EntryStatus::analyzed), entryWithStatus(EntryStatus::analyzed)});
    }

    bool jobRunning()
    {
        return MessageLoop::pumpUntil([this] { return controller->jobRunner()->jobActive(); }, 5s);
    }
};
} // namespace

TEST_F(BusyAcrossCancel, TheCancelledJobsLateCompletionLeavesTheNextCommandBusy)
{
    start(0);
    controller->previewProcess();
    ASSERT_TRUE(jobRunning());
    controller->cancelJob();
    // The cancelled job ends; its completion reaches the message thread in two steps. The first runs
    // here; the second is still waiting when the next command is given.
    ASSERT_TRUE(MessageLoop::pumpUntil([this] { return previews.completionsArrived->load() == 1; }, 5s));

    controller->previewProcess();
    EXPECT_TRUE(controller->busyFlag());
    // The late completion runs before the new job is even posted.
    MessageLoop::pumpFor(50ms);
    EXPECT_TRUE(controller->busyFlag()) << "the new preview is still in flight";
    EXPECT_TRUE(controller->jobRunner()->jobActive());

    previews.release->store(true);
    ASSERT_TRUE(MessageLoop::pumpUntil([this] { return controller->isIdle(); }, 5s));
    std::lock_guard guard(controller->lock);
    EXPECT_EQ(controller->jobKind, JobKind::none) << "idle only once the new preview's own completion ran";
}
