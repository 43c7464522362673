/*
 * Test doubles and a fixture that drive the web-app bridge without a browser. RecordingPage stands
 * in for the page end of the transport and records each event and hook, or only its name while
 * hidden. RecordingWindow records size requests and finishes each at once. BridgeFixture builds an
 * AppController and a WebAppBridge over these doubles, and makes calls synchronous by pumping the
 * message loop until the router answers.
 */
#include "WebAppBridgeFixture.h"

#include "model/Language.h"
#include "model/MessageLoop.h"
#include "support/AudioFixtures.h"
#include "update/LoopbackFeed.h"

#include <sndfile.h>
#include <thread>

namespace quorvale::testing
{
using bridge::Json;
using namespace std::chrono_literals;

// ---- RecordingPage ----

void RecordingPage::emitEvent(const std::string& name, const Json& payload)
{
    // A hidden page handles nothing; only the kind and name are kept, so tests can check what was
    // lost.
    if (visible)
        messages.push_back({"event", name, payload});
    else
        droppedWhileHidden.push_back("event:" + name);
}

void RecordingPage::invokePageHook(const std::string& hookName, const Json& payload)
{
    if (visible)
        messages.push_back({"hook", hookName, payload});
    else
        droppedWhileHidden.push_back("hook:" + hookName);
}

// Payloads come back in arrival order; matching on kind keeps an event and a hook of the same name
// apart.
std::vector<Json> RecordingPage::events(const std::string& name) const
{
    std::vector<Json> found;
    for (const auto& m : messages)
        if (m.kind == "event" && m.name == name)
            found.push_back(m.payload);
    return found;
}

std::vector<Json> RecordingPage::hooks(const std::string& name) const
{
    std::vector<Json> found;
    for (const auto& m : messages)
        if (m.kind == "hook" && m.name == name)
            found.push_back(m.payload);
    return found;
}

std::vector<std::string> RecordingPage::names() const
{
    std::vector<std::string> all;
    for (const auto& m : messages)
        all.push_back(m.kind + ":" + m.name);
    return all;
}

// ---- RecordingWindow ----

void RecordingWindow::applyWindowContentSize(int width, int height, bool animate, int durationMs,
                                             std::function<void()> finished)
{
    // `finished` runs synchronously inside the request, so the bridge's completion path runs
    // before the call returns; a null callback is skipped.
    sizes.push_back({width, height, animate, durationMs});
    if (finished)
        finished();
}

// ---- BridgeFixture ----

bridge::WebAppBridge::Options BridgeFixture::defaultOptions()
{
    bridge::WebAppBridge::Options options;
    // No check may leave this machine: both feeds point at a loopback port where nothing listens.
    options.updateConfig.apiHost = "api.quorvale.example";
    options.updateConfig.releaseHost = "releases.quorvale.example";
    options.updateConfig.siteDomain = "quorvale.example";
    options.updateConfig.apiFeedUrl = LoopbackFeed::refusingUrl("/v1/release/latest");
    options.updateConfig.staticFeedUrl = LoopbackFeed::refusingUrl("/public/release-latest-qv.json");
    options.updatePrefsFile = prefsFile();
    options.feedbackRecipient = "feedback@quorvale.example";
    // The fallback only records the URL and reports success, so tests can see whether the bridge
    // fell back instead of using the desktop opener. It captures `this`, so these options must not
    // outlive the fixture.
    options.mailFallback = [this](const std::string& url)
    {
        mailFallbackUrls.push_back(url);
        return true;
    };
    return options;
}

void BridgeFixture::makeBridge(std::optional<bridge::WebAppBridge::Options> options)
{
    // Any previous bridge and controller are torn down first, so calling this again within a test
    // starts a fresh run over the same temp folder, settings file and preferences file.
    destroyBridge();
    AppController::Parts parts;
    // Tests never fall back to a sound card of the machine; the test sound server (when there is
    // one) is reached through the environment.
    parts.previewOptions.allowAlsaFallback = false;
    // The held dispatcher polls every 2 ms until releaseJobs is set or the job is asked to stop.
    // It captures releaseJobs by value, not through the fixture.
    if (heldJobs)
        parts.jobDispatcher = [release = releaseJobs](JobRequest&, JobContext& context)
        {
            while (!release->load() && !context.shouldStop())
                std::this_thread::sleep_for(2ms);
        };
    controller = std::make_unique<AppController>(
        SettingsStore(settingsFile(), dir / "legacy/Tallowmere.settings"), desktop, std::move(parts));
    bridge = std::make_unique<bridge::WebAppBridge>(*controller, NeoPalette{},
                                                    options ? std::move(*options) : defaultOptions());
    bridge->attachTransport(&page);
}

// The transport is detached before the bridge goes, and the bridge goes before the controller it
// refers to. The controller is shut down and the loop pumped before it is freed.
void BridgeFixture::destroyBridge()
{
    if (bridge)
    {
        bridge->attachTransport(nullptr);
        bridge.reset();
    }
    if (controller)
    {
        controller->shutdown();
        // Let every posted task run (as a no-op once its target is gone).
        MessageLoop::pumpFor(20ms);
        controller.reset();
    }
}

void BridgeFixture::TearDown()
{
    // Releasing first lets a held dispatcher return, so shutdown is not left waiting on a job that
    // would spin. The language is process-wide, so it is reset for the next test.
    releaseJobs->store(true);
    destroyBridge();
    MessageLoop::pumpFor(20ms);
    setCurrentLanguage(UiLanguage::chinese);
}

// No pumping here: answers land in record->answers whenever the router delivers them, which lets a
// test check whether an answer came synchronously.
std::shared_ptr<CallRecord> BridgeFixture::callLater(const std::string& name, const Json& args)
{
    auto record = std::make_shared<CallRecord>();
    bridge->router().call(name, args,
                          [record](const bridge::CallAnswer& answer) { record->answers.push_back(answer); });
    return record;
}

bridge::CallAnswer BridgeFixture::call(const std::string& name, const Json& args)
{
    const auto record = callLater(name, args);
    // 20 s is only a ceiling; pumping stops at the first answer.
    const bool answered = MessageLoop::pumpUntil([&] { return record->answered(); }, 20s);
    // A second answer, if there were one, would come in one of the next turns.
    settle();
    EXPECT_TRUE(answered) << name << " " << args.dump() << " never answered";
    // Exactly one answer is expected; a second answer delivered during settle would make the count
    // 2 and fail here.
    EXPECT_EQ(record->answers.size(), answered ? 1u : 0u) << name << " " << args.dump();
    // On timeout a failure answer is returned, so the caller's own checks fail without crashing on
    // an empty record.
    if (!answered)
        return bridge::CallAnswer::failure("no answer");
    return record->answer();
}

void BridgeFixture::pageEvent(const std::string& name, const Json& payload)
{
    ASSERT_NE(page.inbound, nullptr);
    page.inbound->event(name, payload);
}

void BridgeFixture::settle()
{
    MessageLoop::drainPending();
}

bool BridgeFixture::waitUntilIdle()
{
    // A long ceiling, because imports, previews and exports run real audio work.
    const bool idle = MessageLoop::pumpUntil([this] { return controller->isIdle(); }, 60s);
    settle();
    return idle;
}

Json BridgeFixture::appState()
{
    const auto answer = call("getAppState");
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.value.is_string());
    // A non-string answer yields a null Json, so callers' checks fail instead of Json::parse
    // throwing.
    return answer.value.is_string() ? Json::parse(answer.value.get<std::string>()) : Json();
}

// Entries are written directly under the controller's lock, and the status text is recomputed, so
// the state looks as if the entries had been imported.
void BridgeFixture::setEntries(std::vector<FileEntry> entries)
{
    std::lock_guard guard(controller->lock);
    controller->entries = std::move(entries);
    controller->updateStatusTextLocked();
}

// Fixed measurements (-24 dB level, -6 dB peak) make the entry look analyzed; the shown name is
// the path's last component.
FileEntry BridgeFixture::entry(const std::string& path, EntryStatus status, std::vector<float> peaks)
{
    FileEntry e;
    e.file = path;
    e.relativePath = std::filesystem::path(path).filename().string();
    e.status = status;
    e.measuredLevelDb = -24.0;
    e.measuredPeakDb = -6.0;
    e.waveformPeaks = std::move(peaks);
    return e;
}

std::vector<std::string> BridgeFixture::writeTones(int count, const std::string& folder)
{
    std::filesystem::create_directories(dir / folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
    {
        const auto file = dir / folder / ("tone" + std::to_string(i) + ".wav");
        // The tone's parameters grow with its index, so every file has different content.
        writeAudio(file, sine(1, 44100, 0.4, 220.0 * (i + 1), 0.1 * (i + 1)), 44100,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        paths.push_back(file.string());
    }
    return paths;
}

void BridgeFixture::importAndWait(const std::vector<std::string>& paths)
{
    // The paths go in as one list inside the argument array, the form importPaths takes as its
    // first argument.
    Json args = Json::array();
    args.push_back(paths);
    const auto answer = call("importPaths", args);
    ASSERT_TRUE(answer.ok);
    ASSERT_TRUE(waitUntilIdle());
}

std::string BridgeFixture::settingsFileText() const
{
    std::error_code ec;
    // A missing settings file reads as an empty string. The error_code overload keeps exists from
    // throwing.
    return std::filesystem::exists(settingsFile(), ec) ? readFile(settingsFile()) : std::string();
}

} // namespace quorvale::testing
