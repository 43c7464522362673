/*
 * Exercises the host that embeds the page in a WebKit view. It covers native calls and events in
 * both directions, loading the page again after its process ends, refusing navigation elsewhere,
 * how page files are served, the error shown when the archive is missing or corrupt, the busy
 * overlay, theme colours, window sizing and running without an audio server. Each test opens the
 * fixture window first and waits for the page before calling into it. page() runs script in the
 * page and returns the result as JSON, while pumpUntil and pumpFor run the main loop in between.
 */
#include "HostWindowFixture.h"
#include "desktop/BusyOverlayComponent.h"
#include "desktop/GtkWindowChrome.h"
#include "desktop/ImportDropOverlay.h"
#include "desktop/PageScheme.h"
#include "support/AudioFixtures.h"

#include <sndfile.h>

namespace quorvale::testing
{
namespace
{
using bridge::Json;

// Text that would end a script block and start another if it were ever spliced into script text.
const std::string kHostilePayload = "</script><script>window.__pwned = 1;</script>\u2028\" ' \\ ${1} 澜衡";

class WebAppHostTest : public HostWindowFixture
{
};

TEST_F(WebAppHostTest, PageFromArchiveAnswersCallsAndGetsEventsThroughWebKit)
{
    openWindow(fixturePageFiles());
    ASSERT_TRUE(host().hasPage());
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(page("return window.__QUORVALE__.transport;"), "webkit");
    // The page is served from the custom scheme's root address, not from a file path.
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), std::string(desktop::PageScheme::kRootUri));

    // A native call and its answer, with text that must stay data all the way.
    const Json echoed = page("return await window.__QUORVALE__.callNative('echo', 1, " +
                             bridge::toJsonText(Json(kHostilePayload)) + ", {three: [3]});");
    // echo returns all of its arguments as one array, so an exact match shows the payload crossed
    // the bridge both ways unchanged.
    EXPECT_EQ(echoed, Json::array({1, kHostilePayload, Json{{"three", Json::array({3})}}}));
    // Unknown functions reject the page's promise.
    EXPECT_EQ(page("try { await window.__QUORVALE__.callNative('noSuchFunction'); return 'resolved'; }"
                   " catch (e) { return 'rejected'; }"),
              "rejected");

    // An event from the native side, with the same text.
    host().pageTransport()->emitEvent("fixtureEvent", Json{{"text", kHostilePayload}});
    // The fixture page records each event in window.__log; waiting for one entry confirms delivery
    // before the text is read.
    ASSERT_TRUE(pumpUntil([this] { return page("return window.__log.events.length;") == 1; }));
    EXPECT_EQ(page("return window.__log.events[0].text;"), kHostilePayload);
    // __pwned stays undefined only if no part of the payload ran as script.
    EXPECT_EQ(page("return typeof window.__pwned;"), "undefined");

    // An event from the page reaches the native listeners.
    Json pinged;
    host().bridge().router().addEventListener("fixturePing", [&](const Json& payload) { pinged = payload; });
    page("window.__QUORVALE__.emitEvent('fixturePing', {n: 7}); return true;");
    // Events from the page arrive asynchronously, so the listener's payload is polled instead of
    // read at once.
    ASSERT_TRUE(pumpUntil([&] { return !pinged.is_null(); }));
    EXPECT_EQ(pinged, (Json{{"n", 7}}));

    // The page's inline script is refused by the page's security policy; its own files run.
    EXPECT_EQ(page("return window.__inlineScriptRan === true;"), false);
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(saveScreenshot(window().window(), "desktop/empty-page").empty());
}

TEST_F(WebAppHostTest, BridgeReadyGetsTheFullStateDocument)
{
    openWindow(fixturePageFiles());
    ASSERT_TRUE(waitForPage());
    // The fixture page logs every state document it receives; the first one is the document sent
    // when the bridge became ready.
    ASSERT_TRUE(pumpUntil([this] { return page("return window.__log.states.length;").get<int>() >= 1; }));
    const Json first = page("return window.__log.states[0];");
    for (const char* key : {"busy", "hasBatch", "statusText", "jobKind", "appVersion", "settings", "entries"})
        EXPECT_TRUE(first.contains(key)) << key;
    // A missing entriesOmitted counts as false, so both forms pass.
    EXPECT_FALSE(first.value("entriesOmitted", false));
    EXPECT_EQ(first["entries"], Json::array());
    EXPECT_EQ(first["busy"], false);
    // A real native function answers through the same path (the document as JSON text).
    const Json state =
        Json::parse(page("return await window.__QUORVALE__.callNative('getAppState');").get<std::string>());
    EXPECT_EQ(state["appVersion"], first["appVersion"]);
}

TEST_F(WebAppHostTest, APageWhoseProcessEndsIsLoadedAgainAndGetsTheStateAgain)
{
    openWindow(fixturePageFiles());
    ASSERT_TRUE(waitForPage());
    page("window.__marker = 42; return true;");
    // Ending the web process makes the host load the page again. bridgeReadyEvents reaching 2
    // marks the second ready handshake.
    webkit_web_view_terminate_web_process(view());
    ASSERT_TRUE(pumpUntil([this] { return bridgeReadyEvents >= 2; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(page("return typeof window.__marker;"), "undefined"); // a fresh document
    ASSERT_TRUE(pumpUntil([this] { return page("return window.__log.states.length;").get<int>() >= 1; }));
    // After the reload the state is sent whole again, with its entries included.
    EXPECT_FALSE(page("return window.__log.states[0].entriesOmitted === true;").get<bool>());
}

TEST_F(WebAppHostTest, NavigationAndWindowsOutsideThePageAreRefused)
{
    openWindow(fixturePageFiles());
    ASSERT_TRUE(waitForPage());
    page("window.__marker = 42; return true;");
    // Three routes away from the page follow: a new window, a clicked external link, and a direct
    // change of location to another origin.
    page("window.open('https://example.com/', '_blank'); return true;");
    page("var a = document.createElement('a'); a.href = 'https://example.com/'; document.body.appendChild(a);"
         " a.click(); return true;");
    page("window.location.href = 'http://127.0.0.1:9/elsewhere'; return true;");
    // Pumping for 1.5 s gives any navigation time to happen. The unchanged URI, together with the
    // marker still being 42, shows the same document stayed loaded.
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), std::string(desktop::PageScheme::kRootUri));
    EXPECT_EQ(page("return window.__marker;"), 42);
    // The page's own address still loads.
    page("window.location.href = 'quorvale://app/index.html?again'; return true;");
    ASSERT_TRUE(
        pumpUntil([this] { return std::string(webkit_web_view_get_uri(view())).ends_with("?again"); }));
}

TEST_F(WebAppHostTest, PageFilesCarryTheirTypesAStrictPolicyAndMissingOnesAre404)
{
    openWindow(fixturePageFiles());
    ASSERT_TRUE(waitForPage());
    const Json found = page("const r = await fetch('/assets/app.js');"
                            "return [r.status, r.headers.get('content-type'),"
                            " r.headers.get('content-security-policy')];");
    // Served files carry an explicit UTF-8 content type and exactly the policy returned by
    // contentSecurityPolicy().
    EXPECT_EQ(found[0], 200);
    EXPECT_EQ(found[1], "text/javascript; charset=utf-8");
    EXPECT_EQ(found[2], desktop::PageScheme::contentSecurityPolicy());
    EXPECT_EQ(page("return (await fetch('/assets/missing.js')).status;"), 404);
    // A path that climbs out of the root is answered the same as any missing file.
    EXPECT_EQ(page("return (await fetch('/../../etc/passwd')).status;"), 404);

    // Requests to any other origin are blocked by the policy before they leave the page.
    const Json violation = page(R"(
      const seen = new Promise(resolve =>
        document.addEventListener('securitypolicyviolation', e => resolve(e.violatedDirective), {once: true}));
      fetch('http://127.0.0.1:9/secret').catch(() => {});
      return await seen;)");
    // rfind with position 0 is a prefix test: the violated directive must start with connect-src,
    // the directive that governs fetch.
    EXPECT_EQ(violation.get<std::string>().rfind("connect-src", 0), 0u) << violation;
}

// One parameter set: whether the archive is corrupt rather than absent, the interface language,
// and the error text expected.
struct MissingPageCase
{
    const char* name;
    bool corrupt;
    UiLanguage language;
    const char* expected;
};

// Makes gtest print the case by its name instead of dumping raw bytes.
void PrintTo(const MissingPageCase& c, std::ostream* out)
{
    *out << c.name;
}

class MissingPageTest : public HostWindowFixture, public ::testing::WithParamInterface<MissingPageCase>
{
};

// Without a usable page, the host still gives the window its initial size and title, but creates
// no drop or busy overlay and shows only the error text in the chosen language.
TEST_P(MissingPageTest, WindowOpensAtItsSizeWithTheMessageInTheInterfaceLanguage)
{
    const auto& c = GetParam();
    openWindow({}, UiTheme::light, c.language, c.corrupt);
    EXPECT_FALSE(host().hasPage());
    EXPECT_EQ(host().dropOverlay(), nullptr);
    EXPECT_EQ(host().busyOverlay(), nullptr);
    EXPECT_EQ(host().errorText(), c.expected);
    pumpFor(std::chrono::milliseconds(300));
    int width = 0;
    int height = 0;
    gtk_window_get_size(window().window(), &width, &height);
    EXPECT_EQ(width, app::MainWindow::kInitialWidth);
    EXPECT_EQ(height, app::MainWindow::kInitialHeight);
    EXPECT_EQ(std::string(gtk_window_get_title(window().window())), "Quorvale澜衡");
    EXPECT_FALSE(saveScreenshot(window().window(), std::string("desktop/missing-page-") + c.name).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingPageTest,
    ::testing::Values(MissingPageCase{"english", false, UiLanguage::english,
                                      "UI resources not found; please reinstall."},
                      MissingPageCase{"chinese", false, UiLanguage::chinese,
                                      "界面资源缺失，请重新安装。\nUI resources not found."},
                      MissingPageCase{"corrupt-english", true, UiLanguage::english,
                                      "UI resources not found; please reinstall."},
                      MissingPageCase{"corrupt-chinese", true, UiLanguage::chinese,
                                      "界面资源缺失，请重新安装。\nUI resources not found."}),
    [](const auto& testCase)
    {
        // Builds the names MissingEnglish, MissingChinese, CorruptEnglish and CorruptChinese. The
        // four cases give four distinct names, as gtest requires.
        return std::string(testCase.param.corrupt ? "Corrupt" : "Missing") +
               (testCase.param.language == UiLanguage::english ? "English" : "Chinese");
    });

// Creates the folder, writes count WAV files named tone-0 onward into it, and returns their paths
// in order.
std::vector<std::string> writeTones(const std::filesystem::path& folder, int count, double seconds)
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
    {
        const auto file = folder / ("tone-" + std::to_string(i) + ".wav");
        writeAudio(file, sine(2, 48000.0, seconds, 220.0 * (i + 1), 0.25), 48000.0,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        paths.push_back(file.string());
    }
    return paths;
}

// Records the busy overlay's last allocation and, on each draw, where its top edge lies inside the
// host widget.
struct OverlayWatch
{
    // Starts at -1 so a test can tell that no allocation was seen.
    GtkAllocation allocation{-1, -1, 0, 0};
    int draws = 0;
    GtkWidget* host = nullptr;
    int topInHost = -1; // where the overlay's top edge lies in the host, when it was drawn

    static void onAllocate(GtkWidget*, GdkRectangle* area, gpointer self)
    {
        static_cast<OverlayWatch*>(self)->allocation = *area;
    }
    // Connected after the default handler; returning FALSE lets any other draw handlers run too.
    static gboolean onDraw(GtkWidget* widget, cairo_t*, gpointer self)
    {
        auto* watch = static_cast<OverlayWatch*>(self);
        ++watch->draws;
        int x = 0;
        // Translates the overlay's origin into host coordinates; only the y value is kept.
        gtk_widget_translate_coordinates(widget, watch->host, 0, 0, &x, &watch->topInHost);
        return FALSE;
    }
};

// The first import into an empty batch must show the spinner, placed between the page's header
// band and its status line. The second import goes into a batch that already has files, and there
// the overlay must never show, even though the controller still reports busy.
TEST_F(WebAppHostTest, BusyOverlayShowsOnlyForAnImportIntoAnEmptyBatch)
{
    openWindow(fixturePageFiles());
    ASSERT_TRUE(waitForPage());
    auto* busy = host().busyOverlay();
    ASSERT_NE(busy, nullptr);
    EXPECT_FALSE(busy->visibleBusy());
    OverlayWatch watch;
    watch.host = host().widget();
    g_signal_connect(busy->widget(), "size-allocate", G_CALLBACK(OverlayWatch::onAllocate), &watch);
    g_signal_connect_after(busy->widget(), "draw", G_CALLBACK(OverlayWatch::onDraw), &watch);

    // Many small files, so the scan of the first import lasts long enough to be seen.
    const auto first = *dir / "first";
    std::filesystem::create_directories(first);
    for (int i = 0; i < 3000; ++i)
        writeAudio(first / ("clip-" + std::to_string(i) + ".wav"), sine(1, 48000.0, 0.05, 440.0, 0.25),
                   48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    host().bridge().importPathsFromDrag({first.string()});
    // Once the overlay is visible, its animation timer is expected to be running.
    ASSERT_TRUE(pumpUntil([&] { return busy->visibleBusy(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(busy->timerRunning());
    // Waits for a draw, or for the work to finish first. If the work finishes first, the next
    // assertion reports that the spinner was never drawn.
    ASSERT_TRUE(pumpUntil([&] { return watch.draws > 0 || !busy->visibleBusy(); }, std::chrono::seconds(5)));
    ASSERT_GT(watch.draws, 0) << "the spinner was never drawn";
    // The screenshot is taken only while the overlay is still busy, because the import may already
    // be over.
    if (busy->visibleBusy())
    {
        EXPECT_FALSE(
            saveScreenshot(window().window(), "desktop/import-spinner", std::chrono::milliseconds(20))
                .empty());
    }
    // The spinner sits below the page's header band, above the status line. GTK's title bar is above
    // the page, not over it, so it does not push the spinner down.
    ASSERT_FALSE(desktop::GtkWindowChrome::usesFullSizeContentView(host().widget()));
    EXPECT_EQ(watch.topInHost, 72);
    // The overlay spans the full host width and leaves 72 pixels above and 32 below it. For
    // example, a host 600 pixels high gives an overlay 496 high.
    EXPECT_EQ(watch.allocation.height, gtk_widget_get_allocated_height(host().widget()) - 72 - 32);
    EXPECT_EQ(watch.allocation.width, gtk_widget_get_allocated_width(host().widget()));
    ASSERT_TRUE(pumpUntil([&] { return !controller().isBusy(); }, std::chrono::seconds(60)));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(busy->visibleBusy());
    EXPECT_FALSE(busy->timerRunning());
    // At least two busy changes, one on and one off, reached the page.
    EXPECT_GE(page("return window.__log.busy.length;").get<int>(), 2); // "appBusyChanged" on and off

    // Adding to a batch that already has files keeps the page usable.
    host().bridge().importPathsFromDrag(writeTones(*dir / "second", 2, 20.0));
    bool everShown = false;
    bool sawBusy = false;
    // sawBusy keeps the loop running until the controller has been busy and then idle again. This
    // makes sure the second import really ran before everShown is judged.
    pumpUntil(
        [&]
        {
            everShown = everShown || busy->visibleBusy();
            sawBusy = sawBusy || controller().isBusy();
            return sawBusy && !controller().isBusy();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(everShown);
    // Disconnects both handlers before watch leaves scope, because each of them holds its address.
    g_signal_handlers_disconnect_by_data(busy->widget(), &watch);
    std::lock_guard guard(controller().lock);
    // 3000 clips from the first import plus 2 tones from the second.
    EXPECT_EQ(controller().entries.size(), 3002u);
}

TEST_F(WebAppHostTest, ThemeColoursTheWindowTitleBarAndOverlays)
{
    openWindow(fixturePageFiles(), UiTheme::dark);
    ASSERT_TRUE(waitForPage());
    // The host, the drop overlay and the busy overlay all take the dark palette, and the page gets
    // the matching theme attribute.
    EXPECT_EQ(host().palette(), NeoPalette::dark());
    EXPECT_EQ(host().dropOverlay()->palette(), NeoPalette::dark());
    EXPECT_EQ(host().busyOverlay()->palette(), NeoPalette::dark());
    EXPECT_EQ(page("return document.documentElement.getAttribute('data-theme');"), "dark");
    pumpFor(std::chrono::milliseconds(400));
    // The title bar (GTK's own, drawn by the window) takes the palette's background.
    EXPECT_EQ(widgetPixel(gtk_window_get_titlebar(window().window()), 300, 8), 0x141820);
    EXPECT_FALSE(saveScreenshot(window().window(), "desktop/dark-theme").empty());

    controller().setUiTheme(UiTheme::light);
    pumpFor(std::chrono::milliseconds(400));
    // The light theme gives a default-built NeoPalette.
    EXPECT_EQ(host().palette(), NeoPalette{});
    EXPECT_EQ(host().dropOverlay()->palette(), NeoPalette{});
    EXPECT_EQ(host().busyOverlay()->palette(), NeoPalette{});
    EXPECT_EQ(widgetPixel(gtk_window_get_titlebar(window().window()), 300, 8), 0xE0E5EC);
}

TEST_F(WebAppHostTest, ChromeMetricsAndWindowSizingFollowThePage)
{
    openWindow(fixturePageFiles());
    ASSERT_TRUE(waitForPage());
    pumpFor(std::chrono::milliseconds(300));
    // The size limits and proportions, once installed, keep the window's first size.
    int width = 0;
    int height = 0;
    gtk_window_get_size(window().window(), &width, &height);
    EXPECT_EQ(width, app::MainWindow::kInitialWidth);
    EXPECT_EQ(height, app::MainWindow::kInitialHeight);
    const Json metrics = page("return await window.__QUORVALE__.callNative('getNativeChromeMetrics');");
    // The inset is only checked to lie between 20 and 80, not against an exact value.
    const int inset = metrics["titleBarInset"].get<int>();
    EXPECT_GE(inset, 20);
    EXPECT_LE(inset, 80);
    EXPECT_EQ(metrics["windowChromeHeight"], 28);
    GdkRectangle area{};
    // The work area reported to the page must match that of the display's first monitor.
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    EXPECT_EQ(metrics["workAreaWidth"], area.width);
    EXPECT_EQ(metrics["workAreaHeight"], area.height);

    page("window.__QUORVALE__.addEventListener('windowResizeFinished', v => { window.__resized = v; });"
         " return true;");
    // Requests 800 by 480 with no animation. The window ends up 800 by 508, that is 480 plus the
    // 28 reported as windowChromeHeight.
    page("return await window.__QUORVALE__.callNative('requestWindowSize', 800, 480, false);");
    ASSERT_TRUE(pumpUntil([this] { return page("return window.__resized === true;") == true; }));
    ASSERT_TRUE(pumpUntil(
        [this]
        {
            int w = 0;
            int h = 0;
            gtk_window_get_size(window().window(), &w, &h);
            return w == 800 && h == 508;
        },
        std::chrono::seconds(5)));
    // The page area follows once the window system has the new size.
    EXPECT_TRUE(pumpUntil(
        [this]
        {
            return gtk_widget_get_allocated_width(host().widget()) == 800 &&
                   gtk_widget_get_allocated_height(host().widget()) == 508;
        },
        std::chrono::seconds(5)))
        << gtk_widget_get_allocated_width(host().widget()) << "x"
        << gtk_widget_get_allocated_height(host().widget());

    // Animated (GTK has no window animation: the size comes at once, the notice after the duration).
    page("window.__resized = false; return true;");
    // An animated request with 120 as its duration: the size is applied at once, and
    // windowResizeFinished follows. 540 plus 28 gives the expected height of 568.
    page("return await window.__QUORVALE__.callNative('requestWindowSize', 900, 540, true, 120);");
    ASSERT_TRUE(pumpUntil([this] { return page("return window.__resized === true;") == true; }));
    int w = 0;
    int h = 0;
    gtk_window_get_size(window().window(), &w, &h);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 568);
}

TEST_F(WebAppHostTest, WithoutAnAudioServerTheWindowStillWorks)
{
    // PULSE_SERVER is set to a socket in the test directory that does not exist. The previous
    // value is saved, then restored or removed at the end.
    const char* previous = g_getenv("PULSE_SERVER");
    const std::string saved = previous != nullptr ? previous : "";
    g_setenv("PULSE_SERVER", ("unix:" + (*dir / "no-such-socket").string()).c_str(), TRUE);
    openWindow(fixturePageFiles());
    ASSERT_TRUE(waitForPage());
    host().bridge().importPathsFromDrag(writeTones(*dir / "audio", 1, 2.0));
    ASSERT_TRUE(pumpUntil(
        [this]
        {
            std::lock_guard guard(controller().lock);
            // Entries are read under the controller lock. One analyzed entry shows that analysis
            // works without an audio server.
            return !controller().isBusy() && controller().entries.size() == 1 &&
                   controller().entries[0].status == EntryStatus::analyzed;
        },
        std::chrono::seconds(30)));
    // Playing has nowhere to go: the call still answers, and the page keeps working.
    const Json played =
        page("try { return await window.__QUORVALE__.callNative('playPreview', '0', 'before'); }"
             " catch (e) { return 'failed: ' + e.message; }");
    // Either the call's result or the rejection message passes, as long as the call gave some
    // answer.
    EXPECT_FALSE(played.is_null());
    EXPECT_EQ(page("return await window.__QUORVALE__.callNative('echo', 'still here');"),
              Json::array({"still here"}));
    if (previous != nullptr)
        g_setenv("PULSE_SERVER", saved.c_str(), TRUE);
    else
        g_unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace quorvale::testing
