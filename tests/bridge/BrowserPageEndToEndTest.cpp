/*
 * Runs the real page in headless Chromium against a BrowserModeServer and checks what the page
 * reports back. HeadlessBrowser launches the browser on the server URL with a per-test profile,
 * and ends its whole process group when destroyed. The router offers echo and report, and a
 * bridgeReady listener answers with an event and a hook carrying script-like text. The page script
 * calls report with what it observed, and the test pumps the loop until that arrives. The test is
 * skipped when chromium is not on the PATH.
 */
#include "BridgeTestSupport.h"
#include "bridge/BrowserModeServer.h"
#include "bridge/EventPayloads.h"
#include "bridge/InitialisationData.h"
#include "bridge/NativeFunctionRouter.h"
#include "model/Language.h"
#include "model/MessageLoop.h"

#include <csignal>
#include <glib.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvale;
using namespace quorvale::bridge;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{
// Headless Chromium on one address, in its own process group so the whole browser goes at the end.
class HeadlessBrowser
{
public:
    HeadlessBrowser(const std::string& program, const std::string& url, const std::filesystem::path& profile)
    {
        const std::string profileArg = "--user-data-dir=" + profile.string();
        // The flags keep the run headless and skip first-run screens, extensions and background
        // traffic; the profile directory belongs to this test alone.
        std::vector<std::string> args = {program,
                                         "--headless=new",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-extensions",
                                         "--disable-background-networking",
                                         "--disable-dev-shm-usage",
                                         profileArg,
                                         url};
        // g_spawn_async takes a null-terminated array of char pointers; these point into args,
        // which outlives the call.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        // The child-setup callback runs in the child before exec and makes it the leader of a new
        // process group, so kill(-pid) later reaches its helper processes too. Not reaping the
        // child lets the destructor wait on pid itself.
        started = g_spawn_async(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            [](gpointer) { ::setpgid(0, 0); }, nullptr, &pid, &error);
        g_clear_error(&error);
    }

    ~HeadlessBrowser()
    {
        // If the spawn failed, there is no process to end.
        if (!started)
            return;
        ::kill(-pid, SIGTERM);
        // After SIGTERM the browser gets up to 100 polls of 50 ms, five seconds in all, to exit
        // before SIGKILL.
        for (int i = 0; i < 100; ++i)
        {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
            {
                ::kill(-pid, SIGKILL); // helpers that outlived the browser process
                return;
            }
            ::usleep(50 * 1000);
        }
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    bool started = false;

private:
    GPid pid = 0;
};
} // namespace

TEST(BrowserPageEndToEnd, ARealBrowserRunsThePageApiAndTheEmbedScript)
{
    gchar* found = g_find_program_in_path("chromium");
    if (found == nullptr)
        GTEST_SKIP() << "chromium is not installed";
    const std::string chromium = found;
    g_free(found);

    TestController c;
    c.desktop.dark = true;
    {
        std::lock_guard guard(c->lock);
        c->currentSettings.followSystemTheme = true;
    }
    setCurrentLanguage(UiLanguage::english);

    UiResourceProvider pages({{UiSourceCandidate::Kind::folder, QUORVALE_FIXTURE_PAGE_DIR}});
    // The last three bytes of the colour, 0x14, 0x18 and 0x20, are the rgb(20, 24, 32) that the
    // page reports as its background below.
    BrowserModeServer server(pages, [&] { return buildInitialisationData(*c, 0xff141820u); });
    NativeFunctionRouter router;
    std::optional<Json> report;
    router.addFunction("echo", [](const Json& args, NativeCompletion done) { done(args); });
    router.addFunction("report",
                       [&](const Json& args, NativeCompletion done)
                       {
                           // A call with no arguments stores a null report, which still ends the
                           // wait below.
                           report = args.empty() ? Json() : args[0];
                           done(true);
                       });
    // Text that would run as script if anything spliced it into code or markup unescaped.
    const Json eventPayload = {
        {"text", "</script><script>window.__injected=true</script>'\");window.__injected=true;//"},
        {"chinese", "中文\u2028"}};
    const Json hookPayload = EventPayloads::updatePrompt("latest", "0.8.3", nullptr);
    // The event and the hook are sent only after the page announces bridgeReady.
    router.addEventListener("bridgeReady",
                            [&](const Json&)
                            {
                                server.emitEvent("fixtureEvent", eventPayload);
                                server.invokePageHook("presentUpdatePrompt", hookPayload);
                            });
    server.setInbound(&router);
    ASSERT_EQ(server.start(0), "");

    HeadlessBrowser browser(chromium, server.url(), c.dir / "profile");
    ASSERT_TRUE(browser.started);
    // A cold browser start can be slow, hence the long wait.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return report.has_value(); }, 90s)) << "the page never reported";

    const Json& seen = *report;
    EXPECT_EQ(seen["theme"], "dark");
    EXPECT_EQ(seen["bodyTheme"], "dark");
    EXPECT_EQ(seen["windowTheme"], "dark");
    EXPECT_EQ(seen["lang"], "en");
    EXPECT_EQ(seen["dataLang"], "en");
    EXPECT_EQ(seen["embedded"], true);
    EXPECT_EQ(seen["viewportReady"], true);
    EXPECT_EQ(seen["statusbarHeight"], "32px");
    EXPECT_EQ(seen["background"], "rgb(20, 24, 32)");
    EXPECT_EQ(seen["appVersion"], Json::array({"0.8.3"}));
    EXPECT_EQ(seen["isNative"], Json::array({true}));
    EXPECT_EQ(seen["echo"], Json::parse(R"([1,"two",{"three":[3]}])"));
    EXPECT_EQ(seen["unknown"], "rejected: unknown native function \"noSuchFunction\"");
    EXPECT_EQ(seen["event"], eventPayload);
    EXPECT_EQ(seen["hook"], hookPayload);
    // injected stays false only if the event text was delivered as data and never ran as script.
    EXPECT_EQ(seen["injected"], false);
    EXPECT_EQ(seen["inlineScriptRan"], false) << "the policy must block inline scripts";
}
