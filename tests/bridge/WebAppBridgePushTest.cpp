// What the bridge pushes to the page on its own: state documents (coalesced, waveforms once, the
// target-change document), the smaller events, nothing while the page is hidden, and the theme.

#include "WebAppBridgeFixture.h"
#include "model/MessageLoop.h"

#include <gtest/gtest.h>
#include <map>

using namespace quorvale;
using namespace quorvale::testing;
using bridge::Json;
using namespace std::chrono_literals;

namespace
{
class BridgePushes : public BridgeFixture
{
protected:
    // Pushes from here on only.
    void startListening()
    {
        // Settles first, so pushes scheduled during SetUp or earlier setup are cleared rather than
        // counted later.
        settle();
        page.messages.clear();
    }

    std::vector<Json> pushes() const { return page.events("appStateChanged"); }

    // How often each entry position's waveform reached the page, by push or by "entryAnalyzed".
    std::map<int, int> waveformsSent() const
    {
        // A waveform counts as sent whether it went in a state document or with an entryAnalyzed
        // event. A count of 1 for every index therefore means no path sent a waveform twice.
        std::map<int, int> sent;
        for (const auto& document : pushes())
            for (int i : waveformIndices(document))
                ++sent[i];
        for (const auto& analyzed : page.events("entryAnalyzed"))
            if (analyzed["entry"].contains("waveformPeaks64"))
                ++sent[analyzed["index"].get<int>()];
        return sent;
    }
};
} // namespace

TEST_F(BridgePushes, TenStateNotificationsInOneTurnGiveOnePush)
{
    startListening();
    // Ten notifications in one turn give no push yet and exactly one after settling.
    for (int i = 0; i < 10; ++i)
        controller->notifyStateChanged();
    EXPECT_TRUE(pushes().empty()) << "the push waits for the next turn";
    settle();
    EXPECT_EQ(pushes().size(), 1u);

    controller->notifyStateChanged();
    settle();
    EXPECT_EQ(pushes().size(), 2u) << "a later turn's notification pushes again";
}

TEST_F(BridgePushes, AWaveformTravelsOncePerPositionAndFile)
{
    // The third entry has no peaks, so it never appears among the waveform indices. The first push
    // therefore carries {0, 1}.
    setEntries({entry("/a/one.wav"), entry("/a/two.wav"), entry("/a/none.wav", EntryStatus::analyzed, {})});
    startListening();
    controller->notifyStateChanged();
    settle();
    controller->notifyStateChanged();
    settle();
    auto sent = pushes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(waveformIndices(sent[0]), (std::vector<int>{0, 1}));
    // The second push still lists all three entries; only their waveforms are left out.
    EXPECT_EQ(sent[1]["entries"].size(), 3u);
    EXPECT_TRUE(waveformIndices(sent[1]).empty()) << "the page already holds them";

    // Another file at a position: its waveform goes again.
    {
        // Entries are written under the controller's lock, as a job would write them.
        std::lock_guard guard(controller->lock);
        controller->entries[1] = entry("/a/other.wav");
    }
    controller->notifyStateChanged();
    settle();
    EXPECT_EQ(waveformIndices(pushes().back()), std::vector<int>{1});

    // Emptied and filled with the same files: all again.
    call("clearBatch");
    settle();
    EXPECT_EQ(pushes().back()["entries"], Json::array());
    setEntries({entry("/a/one.wav"), entry("/a/other.wav")});
    controller->notifyStateChanged();
    settle();
    EXPECT_EQ(waveformIndices(pushes().back()), (std::vector<int>{0, 1}));
}

TEST_F(BridgePushes, ClearingAndImportingTheSameFilesSendsTheirWaveformsAgain)
{
    const auto tones = writeTones(3);
    startListening();
    // Each tone's waveform reaches the page once, whether by its analysis event or by a push.
    importAndWait(tones);
    EXPECT_EQ(page.events("entryAnalyzed").size(), 3u);
    EXPECT_EQ(waveformsSent(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}})) << "each waveform once";

    controller->notifyStateChanged();
    settle();
    EXPECT_TRUE(waveformIndices(pushes().back()).empty());

    importAndWait(tones); // already in the batch: nothing new
    EXPECT_EQ(waveformsSent(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));

    call("clearBatch");
    settle();
    EXPECT_EQ(pushes().back()["entries"], Json::array());
    importAndWait(tones);
    // After the clear, every position's waveform has been sent once more, giving 2 each.
    EXPECT_EQ(waveformsSent(), (std::map<int, int>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(appState()["entries"].size(), 3u);
}

TEST_F(BridgePushes, ATargetChangeSendsTheSmallDocumentOnce)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});
    startListening();
    // Each of these three target changes must produce one small document and then, on the next
    // notification, one full one.
    for (const auto& [function, arguments] :
         std::vector<std::pair<std::string, Json>>{{"addCustomTargetDb", args({-14.3})},
                                                   {"setTargetLevelDb", args({-21})},
                                                   {"setDetentSlotDb", args({0, -30})}})
    {
        SCOPED_TRACE(function);
        page.messages.clear();
        call(function, arguments);
        settle();
        ASSERT_EQ(pushes().size(), 1u);
        const auto small = pushes()[0];
        EXPECT_EQ(small["entriesOmitted"], true);
        EXPECT_EQ(small["entries"], Json::array());
        EXPECT_FALSE(small.contains("lastExport"));
        // keysOf keeps insertion order, so "entries" must be the document's last key.
        EXPECT_EQ(keysOf(small).back(), "entries");
        EXPECT_EQ(small["settings"]["targetRmsDbfs"], settings().targetRmsDbfs);

        controller->notifyStateChanged();
        settle();
        ASSERT_EQ(pushes().size(), 2u);
        const auto complete = pushes()[1];
        EXPECT_FALSE(complete.contains("entriesOmitted"));
        EXPECT_EQ(complete["entries"].size(), 2u);
        // Entries built as analyzed report "pending" after the target change.
        EXPECT_EQ(complete["entries"][0]["status"], "pending");
    }

    // An empty batch has no entries to leave out: the full document.
    call("clearBatch");
    settle();
    page.messages.clear();
    call("addCustomTargetDb", args({-40}));
    settle();
    ASSERT_EQ(pushes().size(), 1u);
    EXPECT_FALSE(pushes()[0].contains("entriesOmitted"));
}

TEST_F(BridgePushes, BridgeReadyGetsTheWholeDocumentAtOnce)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});
    controller->notifyStateChanged();
    // Settling delivers the first push, so the bridge counts both waveforms as held by the page.
    startListening(); // the page had both waveforms...
    callLater("addCustomTargetDb", args({-14.3}));
    // ...and now reloads, before the target change's push: the new page holds nothing.
    pageEvent("bridgeReady");
    ASSERT_EQ(pushes().size(), 1u) << "answered in the same turn";
    EXPECT_FALSE(pushes()[0].contains("entriesOmitted"));
    EXPECT_EQ(waveformIndices(pushes()[0]), (std::vector<int>{0, 1}));

    settle(); // the push the target change scheduled
    ASSERT_EQ(pushes().size(), 2u);
    // The scheduled push is full rather than small, because the reload already sent the new
    // targets.
    EXPECT_FALSE(pushes()[1].contains("entriesOmitted")) << "the page already has the new targets";
    EXPECT_TRUE(waveformIndices(pushes()[1]).empty());

    // A payload on bridgeReady changes nothing: the waveforms are resent again.
    pageEvent("bridgeReady", Json::object({{"any", "payload"}}));
    EXPECT_EQ(waveformIndices(pushes().back()), (std::vector<int>{0, 1}));
}

TEST_F(BridgePushes, BusyProgressAndTransportEvents)
{
    setEntries({entry("/a/one.wav")});
    startListening();
    controller->setBusy(true);
    // appBusyChanged is emitted at once, with no settle, while its state push waits for the next
    // turn.
    ASSERT_EQ(page.events("appBusyChanged").size(), 1u);
    EXPECT_EQ(page.events("appBusyChanged")[0].dump(), R"({"busy":true,"hasBatch":true,"jobKind":"none"})");
    settle();
    ASSERT_EQ(pushes().size(), 1u) << "a busy change also pushes the state";
    EXPECT_EQ(pushes()[0]["busy"], true);

    {
        std::lock_guard guard(controller->lock);
        controller->jobKind = JobKind::analyze;
        controller->progressDone = 3;
        controller->progressTotal = 7;
        controller->cancellable = true;
        controller->statusText = "3/7";
        controller->statusLevel = StatusLevel::busy;
    }
    // Progress fields are read from the controller at notify time. The event comes after settling
    // and adds no state push.
    controller->notifyJobProgressChanged();
    settle();
    ASSERT_EQ(page.events("jobProgress").size(), 1u);
    EXPECT_EQ(
        page.events("jobProgress")[0].dump(),
        R"({"busy":true,"cancellable":true,"progressDone":3,"progressTotal":7,"statusText":"3/7","statusLevel":"busy"})");
    EXPECT_EQ(pushes().size(), 1u) << "progress pushes no state";

    page.messages.clear(); // raising the busy flag stopped the preview, which told the page too
    PreviewTransportSnapshot snapshot;
    snapshot.entryId = "2";
    snapshot.lane = "after";
    snapshot.playing = true;
    snapshot.position = 0.25f;
    snapshot.lengthSeconds = 192.5;
    // Checked without settling: the transport event goes out at once.
    controller->notifyPreviewTransportChanged(snapshot);
    ASSERT_EQ(page.events("previewTransport").size(), 1u);
    EXPECT_EQ(page.events("previewTransport")[0].dump(),
              R"({"id":"2","lane":"after","playing":true,"position":0.25,"lengthSeconds":192.5})");

    controller->setBusy(false);
    // Lowering the flag reaches the page only in a later turn. jobKind still reports the analyze
    // kind set above.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !page.events("appBusyChanged").empty(); }, 5s));
    EXPECT_EQ(page.events("appBusyChanged")[0].dump(),
              R"({"busy":false,"hasBatch":true,"jobKind":"analyze"})");
}

TEST_F(BridgePushes, EntryAnalyzedCarriesTheWaveformAndRecordsItAsSent)
{
    startListening();
    const auto two = entry("/a/two.wav");
    // The event is emitted at once, with keys in the order index, then entry. Its waveform is the
    // one built from the default peaks.
    controller->notifyEntryAnalyzed(1, two);
    ASSERT_EQ(page.events("entryAnalyzed").size(), 1u);
    const auto payload = page.events("entryAnalyzed")[0];
    EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"index", "entry"}));
    EXPECT_EQ(payload["index"], 1);
    EXPECT_EQ(payload["entry"]["id"], "1");
    EXPECT_EQ(payload["entry"]["filename"], "two.wav");
    EXPECT_EQ(payload["entry"]["waveformPeaks64"], "QID/");

    setEntries({entry("/a/one.wav"), two});
    controller->notifyStateChanged();
    settle();
    // Index 1 was recorded as sent by the event, so the next push carries only index 0.
    EXPECT_EQ(waveformIndices(pushes().back()), std::vector<int>{0})
        << "entry 1's waveform went with its event";

    // A negative index is passed on but records nothing.
    controller->notifyEntryAnalyzed(-1, entry("/a/three.wav"));
    // A negative index still produces an event, but no position is recorded as sent.
    EXPECT_EQ(page.events("entryAnalyzed").back()["index"], -1);
}

TEST_F(BridgePushes, AHiddenPageGetsNothingAndNothingIsReplayed)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});
    startListening();
    page.visible = false;
    controller->notifyStateChanged();
    controller->notifyEntryAnalyzed(0, entry("/a/one.wav"));
    call("addCustomTargetDb", args({-14.3})); // the page misses the target change...
    {
        std::lock_guard guard(controller->lock);
        controller->entries[1] = entry("/a/replaced.wav"); // ...and an entry change
    }
    controller->setBusy(true);
    controller->notifyJobProgressChanged();
    bridge->syncNativeWindowChrome();
    settle();
    controller->setBusy(false);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller->busyFlag(); }, 5s));
    settle();
    EXPECT_TRUE(page.messages.empty());
    // A dropped state or analysis event would mean the bridge built a document for a hidden page.
    for (const auto& dropped : page.droppedWhileHidden)
        EXPECT_TRUE(dropped != "event:appStateChanged" && dropped != "event:entryAnalyzed")
            << dropped << " was built for a page that cannot see it";

    page.visible = true;
    // Showing the page again alone triggers nothing, even after 50 ms of pumping.
    MessageLoop::pumpFor(50ms);
    EXPECT_TRUE(page.messages.empty()) << "nothing is replayed";

    controller->notifyStateChanged();
    settle();
    ASSERT_EQ(pushes().size(), 1u);
    const auto next = pushes()[0];
    // Because changes other than targets were missed, the next push is the full document and
    // carries both waveforms.
    EXPECT_FALSE(next.contains("entriesOmitted")) << "the page missed more than targets";
    EXPECT_EQ(next["entries"].size(), 2u);
    EXPECT_EQ(waveformIndices(next), (std::vector<int>{0, 1})) << "no waveform counts as sent while hidden";
}

TEST_F(BridgePushes, WithoutATransportNothingIsSentAndNothingBreaks)
{
    // Detaching clears the page's inbound pointer through setInbound.
    bridge->attachTransport(nullptr);
    EXPECT_EQ(page.inbound, nullptr);
    setEntries({entry("/a/one.wav")});
    controller->notifyStateChanged();
    controller->notifyEntryAnalyzed(0, entry("/a/one.wav"));
    controller->notifyJobProgressChanged();
    bridge->syncNativeWindowChrome();
    bridge->emitUpdatePromptToWeb("latest", "0.8.3", nullptr);
    settle();
    EXPECT_TRUE(page.messages.empty());
    EXPECT_TRUE(page.droppedWhileHidden.empty());

    // Reattaching works normally, and entry 0's waveform was never counted as sent while detached.
    bridge->attachTransport(&page);
    EXPECT_NE(page.inbound, nullptr);
    controller->notifyStateChanged();
    settle();
    ASSERT_EQ(pushes().size(), 1u);
    EXPECT_EQ(waveformIndices(pushes()[0]), std::vector<int>{0});
}

TEST_F(BridgePushes, DarkModeChangeSyncsTheThemeAndTheChrome)
{
    RecordingWindow window;
    bridge->setWindowChrome(&window);
    startListening();
    // Switching the desktop to dark while following the system updates the stored theme, the
    // palette and the window. The hook carries the recording window's metrics of 36, 28, 1600 and
    // 1000.
    desktop.switchDarkMode(true);
    EXPECT_EQ(settings().uiTheme, UiTheme::dark) << "following the system";
    EXPECT_EQ(bridge->currentPalette(), NeoPalette::dark());
    ASSERT_FALSE(window.palettes.empty());
    EXPECT_EQ(window.palettes.back(), std::make_pair(NeoPalette::dark(), true));
    const auto hooks = page.hooks("__quorvaleApplyNativeChromeMetrics");
    ASSERT_FALSE(hooks.empty());
    EXPECT_EQ(hooks.back().dump(),
              R"({"titleBarInset":36,"windowChromeHeight":28,"workAreaWidth":1600,"workAreaHeight":1000})");
    // The state push carrying the new theme waits for the next turn.
    settle();
    ASSERT_FALSE(pushes().empty());
    EXPECT_EQ(pushes().back()["settings"]["uiTheme"], "dark");

    // Not following: the stored theme stays, the chrome still follows what is shown.
    call("setFollowSystemTheme", args({false}));
    // With following off, the stored theme stays dark, and the window's palette is applied again
    // with followSystem false.
    desktop.switchDarkMode(false);
    EXPECT_EQ(settings().uiTheme, UiTheme::dark);
    EXPECT_EQ(window.palettes.back(), std::make_pair(NeoPalette::dark(), false));
}

TEST_F(BridgePushes, AStateChangeToAnotherThemeSyncsTheChromeOnce)
{
    RecordingWindow window;
    bridge->setWindowChrome(&window);
    call("setFollowSystemTheme", args({false}));
    startListening();
    window.palettes.clear();
    // One theme change gives one palette and one chrome hook. A later notification with the same
    // theme adds none.
    controller->setUiTheme(UiTheme::dark);
    EXPECT_EQ(window.palettes.size(), 1u);
    EXPECT_EQ(page.hooks("__quorvaleApplyNativeChromeMetrics").size(), 1u);
    controller->notifyStateChanged();
    EXPECT_EQ(window.palettes.size(), 1u) << "the same theme needs no sync";
}

TEST_F(BridgePushes, InitialisationDataFollowsTheEffectiveTheme)
{
    EXPECT_EQ(bridge->initialisationData().dump(),
              R"({"isNative":true,"pageBackgroundHex":"#e0e5ec","uiTheme":"light","followSystemTheme":true,)"
              R"("uiLanguage":"zh","devBuildId":"","appVersion":"0.8.3"})");
    // Browser mode loads the page before any chrome sync: the page still starts in the right colours.
    desktop.dark = true;
    auto data = bridge->initialisationData();
    EXPECT_EQ(data["uiTheme"], "dark");
    EXPECT_EQ(data["pageBackgroundHex"], "#141820");

    // With following off, the stored dark theme wins even though the desktop is light.
    desktop.dark = false;
    call("setFollowSystemTheme", args({false}));
    call("setUiTheme", args({"dark"}));
    call("setUiLanguage", args({"en"}));
    data = bridge->initialisationData();
    EXPECT_EQ(data["uiTheme"], "dark");
    EXPECT_EQ(data["pageBackgroundHex"], "#141820");
    EXPECT_EQ(data["followSystemTheme"], false);
    EXPECT_EQ(data["uiLanguage"], "en");
}

TEST_F(BridgePushes, ADestroyedBridgeLeavesNothingBehind)
{
    // Destroying the bridge must remove exactly one dark-mode listener, and notifications
    // afterwards must reach nothing.
    const auto listenersWithBridge = desktop.darkModeListeners();
    controller->notifyStateChanged(); // a push is scheduled...
    bridge->attachTransport(nullptr);
    bridge.reset(); // ...and the bridge goes first
    settle();
    EXPECT_EQ(desktop.darkModeListeners(), listenersWithBridge - 1);
    controller->notifyStateChanged();
    desktop.switchDarkMode(true);
    settle();
    EXPECT_TRUE(page.messages.empty());
}
