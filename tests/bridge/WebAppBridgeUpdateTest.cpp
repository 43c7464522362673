// Update prompts: the manual check from the page and the launch check, against a release feed on
// this machine.

#include "WebAppBridgeFixture.h"
#include "model/MessageLoop.h"
#include "update/LoopbackFeed.h"

#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::testing;
using bridge::Json;
using namespace std::chrono_literals;

namespace
{
// Both paths are served by the same loopback feed; each test chooses which path answers and how.
const std::string kApi = "/v1/release/latest";
const std::string kStatic = "/public/release-latest-qv.json";

class BridgeUpdates : public BridgeFixture
{
protected:
    LoopbackFeed feed;

    // Every bridge in this suite points both the API feed and the static feed at the loopback
    // feed.
    void SetUp() override
    {
        auto options = defaultOptions();
        options.updateConfig.apiFeedUrl = feed.url(kApi);
        options.updateConfig.staticFeedUrl = feed.url(kStatic);
        makeBridge(std::move(options));
    }

    std::vector<Json> prompts() const { return page.events("updatePrompt"); }

    // Pumps the loop for up to 30 seconds until at least count prompts have arrived, settles, and
    // returns whether they came in time.
    bool waitForPrompts(std::size_t count)
    {
        const bool arrived = MessageLoop::pumpUntil([&] { return prompts().size() >= count; }, 30s);
        settle();
        return arrived;
    }

    // The event and the page hook carry the same payload.
    void expectHookMatchesEvents() { EXPECT_EQ(page.hooks("presentUpdatePrompt"), prompts()); }
};
} // namespace

// The leading "v" is dropped from the version and the "- " note bullet becomes "•"; the running
// version reads 0.8.3.
TEST_F(BridgeUpdates, ManualCheckOffersANewerRelease)
{
    feed.serve(
        kApi, 200,
        R"({"version":"v9.9.9","user_release_notes":"- Faster","download_url":"https://quorvale.example/get"})");
    EXPECT_EQ(call("checkForUpdates").value, Json(true));
    ASSERT_TRUE(waitForPrompts(1));
    ASSERT_EQ(prompts().size(), 1u);
    EXPECT_EQ(prompts()[0].dump(),
              R"({"kind":"available","currentVersion":"0.8.3","latestVersion":"9.9.9",)"
              R"("releaseNotes":"• Faster","downloadUrl":"https://quorvale.example/get"})");
    expectHookMatchesEvents();
}

// A feed version equal to the running one gives "latest" with only the kind and the current
// version.
TEST_F(BridgeUpdates, ManualCheckReportsLatestAndFailedWithTheCommonKeysOnly)
{
    feed.serve(kApi, 200, R"({"version":"0.8.3"})");
    call("checkForUpdates");
    ASSERT_TRUE(waitForPrompts(1));
    EXPECT_EQ(prompts()[0].dump(), R"({"kind":"latest","currentVersion":"0.8.3"})");

    // Every feed fails: the API answers an error, the static feed is missing.
    feed.serve(kApi, 500, "");
    call("checkForUpdates");
    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_EQ(prompts()[1].dump(), R"({"kind":"failed","currentVersion":"0.8.3"})");
    EXPECT_EQ(feed.requests(kStatic), 1) << "a manual check asks every feed";
    expectHookMatchesEvents();
}

// The held request stays open, so the two extra calls below fall while the first check is still
// running.
TEST_F(BridgeUpdates, AManualCheckWhileOneRunsDoesNothing)
{
    feed.serve(kApi, 200, R"({"version":"0.8.3"})");
    feed.hold(kApi);
    call("checkForUpdates");
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.requests(kApi) == 1; }, 20s));
    call("checkForUpdates");
    call("checkForUpdates");
    MessageLoop::pumpFor(100ms);
    EXPECT_EQ(feed.requests(kApi), 1) << "no second check started";

    feed.release(kApi);
    ASSERT_TRUE(waitForPrompts(1));
    MessageLoop::pumpFor(100ms);
    EXPECT_EQ(prompts().size(), 1u);

    // Once it has answered, the next check runs.
    call("checkForUpdates");
    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_EQ(feed.requests(kApi), 2);
}

// Calling the launch check twice makes only one request.
TEST_F(BridgeUpdates, LaunchCheckOffersANewReleaseOnceAndNotASkippedOne)
{
    feed.serve(kApi, 200, R"({"version":"9.9.9","download_url":"https://quorvale.example/get"})");
    bridge->maybeCheckForUpdatesOnLaunch();
    bridge->maybeCheckForUpdatesOnLaunch(); // scheduled once per bridge
    ASSERT_TRUE(waitForPrompts(1));
    EXPECT_EQ(prompts()[0]["kind"], "available");
    EXPECT_EQ(prompts()[0]["latestVersion"], "9.9.9");
    EXPECT_EQ(feed.requests(kApi), 1);
    expectHookMatchesEvents();

    // The user skips it; the next run stays silent about that version.
    call("skipUpdateVersion", Json::array({"v9.9.9"}));
    auto options = defaultOptions();
    options.updateConfig.apiFeedUrl = feed.url(kApi);
    options.updateConfig.staticFeedUrl = feed.url(kStatic);
    makeBridge(std::move(options));
    page.messages.clear();
    bridge->maybeCheckForUpdatesOnLaunch();
    // The feed's answered count includes the first bridge's request, so 2 means the second
    // bridge's check has finished.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.answered(kApi) == 2; }, 30s));
    MessageLoop::pumpFor(100ms);
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(feed.requests(kStatic), 0) << "the launch check asks the release API only";
}

// The manual check holds the feed while the launch-check delay passes, and no second request may
// start.
TEST_F(BridgeUpdates, TheLaunchCheckDoesNotSwallowARunningManualCheck)
{
    feed.serve(kApi, 200, R"({"version":"9.9.9","download_url":"https://quorvale.example/get"})");
    feed.hold(kApi);
    bridge->maybeCheckForUpdatesOnLaunch();
    call("checkForUpdates");
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.requests(kApi) == 1; }, 20s));
    // The launch check's time comes while the manual check still waits for the feed.
    MessageLoop::pumpFor(std::chrono::milliseconds(bridge::WebAppBridge::kLaunchCheckDelayMs + 300));
    EXPECT_EQ(feed.requests(kApi), 1) << "a launch check now would supersede the manual one";
    feed.release(kApi);
    ASSERT_TRUE(waitForPrompts(1));
    EXPECT_EQ(prompts()[0]["kind"], "available");

    // The manual check finished, so the page can ask again.
    call("checkForUpdates");
    ASSERT_TRUE(waitForPrompts(2));
}

// The transport is detached and the bridge destroyed before the held answer arrives, so nothing
// may reach the page afterwards.
TEST_F(BridgeUpdates, NoPromptAfterTheBridgeIsGone)
{
    feed.serve(kApi, 200, R"({"version":"9.9.9"})");
    feed.hold(kApi);
    call("checkForUpdates");
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.requests(kApi) == 1; }, 20s));
    bridge->attachTransport(nullptr);
    bridge.reset();
    feed.release(kApi);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.answered(kApi) == 1; }, 20s));
    MessageLoop::pumpFor(100ms);
    EXPECT_TRUE(page.messages.empty());
}
