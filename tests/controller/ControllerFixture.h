#pragma once

#include "controller/AppController.h"
#include "model/Language.h"
#include "support/LanguageScope.h"
#include "support/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvale::testing
{

// Records every notification as a line of text, in order.
class RecordingListener : public AppController::Listener
{
public:
    std::vector<std::string> events;
    void controllerStateChanged(AppController&) override { events.push_back("state"); }
    void controllerBusyChanged(AppController&, bool busy) override
    {
        events.push_back(busy ? "busy:on" : "busy:off");
    }
    void controllerJobProgressChanged(AppController& c) override
    {
        std::lock_guard guard(c.lock);
        events.push_back("progress:" + std::to_string(c.progressDone) + "/" +
                         std::to_string(c.progressTotal));
    }
    int count(const std::string& event) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
};

// Job bodies for tests of the shared machinery: a posted job holds the runner until released (or
// cancelled), so a test can have "a job in flight" on the real runner thread.
struct HeldJobs
{
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> ran = std::make_shared<std::atomic<int>>(0);

    BackgroundJobRunner::JobDispatcher dispatcher() const
    {
        return [release = release, ran = ran](JobRequest&, JobContext& context)
        {
            ++*ran;
            while (!release->load() && !context.shouldStop())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
    }
};

// Headless desktop whose alerts are recorded instead of printed.
class RecordingDesktop : public HeadlessDesktopServices
{
public:
    std::vector<std::string> alerts;
    bool dark = false;
    void showWarningAlert(const std::string& title, const std::string& message) override
    {
        alerts.push_back(title + "|" + message);
    }
    bool isDarkModeActive() const override { return dark; }
};

class ControllerFixture : public ::testing::Test
{
protected:
    TempDir dir;
    RecordingDesktop desktop;
    RecordingListener listener;
    HeldJobs held;
    bool useRealJobs = false; // set before makeController() to run the real import/analyse/… bodies
    int minimumBusyMs =
        AppController::kMinimumBusyMs; // set before makeController(): 0 as a headless front end
    std::unique_ptr<AppController> controller;

    std::filesystem::path settingsFile() const { return dir / "config/Quorvale.settings"; }

    void makeController()
    {
        AppController::Parts parts;
        parts.minimumBusyMs = minimumBusyMs;
        if (!useRealJobs)
            parts.jobDispatcher = held.dispatcher();
        controller = std::make_unique<AppController>(
            SettingsStore(settingsFile(), dir / "legacy/Tallowmere.settings"), desktop, std::move(parts));
        controller->addListener(&listener);
    }

    void TearDown() override
    {
        if (controller)
        {
            controller->removeListener(&listener);
            controller->shutdown();
        }
        // Let every posted task run (as a no-op) so nothing is left queued for the next test.
        MessageLoop::pumpFor(std::chrono::milliseconds(20));
        controller.reset();
        setCurrentLanguage(UiLanguage::chinese);
    }

    void setEntries(std::vector<FileEntry> list)
    {
        std::lock_guard guard(controller->lock);
        controller->entries = std::move(list);
    }
};

inline FileEntry entryWithStatus(EntryStatus status, bool silent = false)
{
    FileEntry e;
    e.file = "/tmp/x.wav";
    e.status = status;
    e.isSilentTrack = silent;
    return e;
}

} // namespace quorvale::testing
