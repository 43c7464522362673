#pragma once

// What the bridge tests stand on: a page that records what reaches it, a desktop and a window that
// record what they are asked to do, and a real controller with its real job runner.

#include "BridgeTestSupport.h"
#include "bridge/WebAppBridge.h"
#include "controller/AppController.h"
#include "model/DesktopServices.h"
#include "support/TempDir.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvale::testing
{

// Stands for the page: stores every event and hook call that reaches it while it is visible.
class RecordingPage : public bridge::PageTransport
{
public:
    struct Message
    {
        std::string kind; // "event" or "hook"
        std::string name;
        bridge::Json payload;
    };

    bool visible = true;
    bridge::PageInbound* inbound = nullptr;
    std::vector<Message> messages;
    // What reached the transport while the page was hidden (and was dropped there).
    std::vector<std::string> droppedWhileHidden;

    void setInbound(bridge::PageInbound* to) override { inbound = to; }
    bool isPageVisible() const override { return visible; }
    void emitEvent(const std::string& name, const bridge::Json& payload) override;
    void invokePageHook(const std::string& hookName, const bridge::Json& payload) override;

    // The payloads of every event (or hook call) `name`, in order.
    std::vector<bridge::Json> events(const std::string& name) const;
    std::vector<bridge::Json> hooks(const std::string& name) const;
    // "event:name" / "hook:name" for every message, in order.
    std::vector<std::string> names() const;
};

// The native window, as the desktop would drive it: records palettes and size requests; a size
// request finishes at once.
class RecordingWindow : public bridge::WindowChrome
{
public:
    bridge::NativeChromeMetrics reported{36, 28, 1600, 1000};
    std::vector<std::pair<NeoPalette, bool>> palettes;
    struct SizeRequest
    {
        int width, height;
        bool animate;
        int durationMs;
    };
    std::vector<SizeRequest> sizes;

    bridge::NativeChromeMetrics metrics() const override { return reported; }
    void applyPalette(const NeoPalette& palette, bool followSystem) override
    {
        palettes.emplace_back(palette, followSystem);
    }
    void applyWindowContentSize(int width, int height, bool animate, int durationMs,
                                std::function<void()> finished) override;
};

// One native call's answers, as the page would see them.
struct CallRecord
{
    std::vector<bridge::CallAnswer> answers;
    bool answered() const { return !answers.empty(); }
    const bridge::CallAnswer& answer() const { return answers.front(); }
};

// A real controller (real job runner; real job bodies unless `heldJobs`), a bridge with a recording
// page attached, a recording desktop, and update checks pointed at a loopback address where nothing
// listens. The settings, the update preferences file and generated audio live in a temporary folder.
class BridgeFixture : public ::testing::Test
{
protected:
    TempDir dir;
    RecordingDesktopServices desktop;
    RecordingPage page;
    std::vector<std::string> mailFallbackUrls;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<bridge::WebAppBridge> bridge;
    // With held jobs, every posted job waits until `releaseJobs` is set (or it is cancelled), so a
    // test can keep a job in flight.
    bool heldJobs = false;
    std::shared_ptr<std::atomic<bool>> releaseJobs = std::make_shared<std::atomic<bool>>(false);

    void SetUp() override { makeBridge(); }
    void TearDown() override;

    std::filesystem::path settingsFile() const { return dir / "config/Quorvale.settings"; }
    std::filesystem::path prefsFile() const { return dir / "config/prefs/update-prefs.json"; }

    // (Re)creates controller and bridge; `options` defaults to the fixture's.
    void makeBridge(std::optional<bridge::WebAppBridge::Options> options = std::nullopt);
    bridge::WebAppBridge::Options defaultOptions();
    void destroyBridge();

    // Calls a native function through the router, pumps the message loop until it answered (and a
    // little longer, to catch a second answer), and fails the test unless it answered exactly once.
    bridge::CallAnswer call(const std::string& name, const bridge::Json& args = bridge::Json::array());
    // Calls without waiting; the record fills when the answer comes.
    std::shared_ptr<CallRecord> callLater(const std::string& name, const bridge::Json& args);

    // Sends a page event ("bridgeReady").
    void pageEvent(const std::string& name, const bridge::Json& payload = nullptr);
    // Runs everything already posted to the message loop (pushes included).
    static void settle();
    // Pumps until the controller is idle (imports and analyses finished, busy time over).
    bool waitUntilIdle();

    // The full state document as "getAppState" answers it.
    bridge::Json appState();
    // Entries put straight into the batch (no files behind them).
    void setEntries(std::vector<FileEntry> entries);
    static FileEntry entry(const std::string& path, EntryStatus status = EntryStatus::analyzed,
                           std::vector<float> peaks = {0.25f, 0.5f, 1.0f});
    // Mono sine WAV files written into the temporary folder "audio"; answers their paths.
    std::vector<std::string> writeTones(int count, const std::string& folder = "audio");
    // Imports through "importPaths" and waits until the analysis has finished.
    void importAndWait(const std::vector<std::string>& paths);

    AppSettings settings() const { return controller->settings(); }
    std::string settingsFileText() const;
};

} // namespace quorvale::testing
