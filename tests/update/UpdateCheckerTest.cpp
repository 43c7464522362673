/*
 * Runs the update checker against a loopback feed that is served on this thread's message loop, so
 * each test pumps MessageLoop while the check's own thread fetches. The fixture gives each test a
 * fresh feed, a temporary folder for the preferences file and an alive flag, and records every
 * delivered result together with the thread it arrived on. The tests cover which feeds are asked
 * and in what order, how results are built from feed bodies, the limit on body size, and when
 * delivery is dropped: after a newer check, a destroyed checker or a cleared flag. Launch checks
 * add the shown flag and the skipped version.
 */
#include "update/UpdateChecker.h"

#include "LoopbackFeed.h"
#include "model/MessageLoop.h"
#include "support/TempDir.h"
#include "update/UpdatePrefs.h"
#include "update/UpdateUi.h"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace quorvale;
using namespace quorvale::update;
using namespace std::chrono_literals;
using quorvale::testing::LoopbackFeed;
using quorvale::testing::TempDir;

namespace
{
// The API feed is asked first; the static feed is asked only when the API fails and the check
// tries all feeds, as the fallback test shows.
const std::string kApi = "/v1/release/latest";
const std::string kStatic = "/public/release-latest-qv.json";

class UpdateCheckerLoopback : public ::testing::Test
{
protected:
    LoopbackFeed feed;
    TempDir dir;
    // Results are delivered only while this flag holds true; the delivery test clears a second
    // flag to show the drop.
    AliveFlag alive = makeAliveFlag();
    std::vector<UpdateCheckResult> results;
    // Records the thread that ran the callback, so tests can check that delivery reaches the
    // message thread.
    std::thread::id deliveredOn;

    // An empty staticUrl means the feed's own static path; tests pass a refusing address when no
    // fallback should succeed.
    UpdateConfig config(std::string staticUrl = {}) const
    {
        UpdateConfig c;
        c.apiHost = "api.quorvale.example";
        c.releaseHost = "releases.quorvale.example";
        c.siteDomain = "quorvale.example";
        c.apiFeedUrl = feed.url(kApi);
        c.staticFeedUrl = staticUrl.empty() ? feed.url(kStatic) : staticUrl;
        return c;
    }

    std::unique_ptr<UpdateChecker> makeChecker(std::string staticUrl = {})
    {
        // The preferences live inside this test's folder, so a skipped version written by one test
        // is not seen by another.
        return std::make_unique<UpdateChecker>(config(std::move(staticUrl)), dir / "prefs/update-prefs.json");
    }

    UpdateChecker::ResultCallback recorder()
    {
        return [this](const UpdateCheckResult& result)
        {
            results.push_back(result);
            deliveredOn = std::this_thread::get_id();
        };
    }

    // Starts a manual check and waits for its one answer.
    UpdateCheckResult checkManually(UpdateChecker& checker, const std::string& currentVersion)
    {
        bool finished = false;
        // The last callback marks the check as finished. Pumping is what lets both the feed's
        // answer and the result arrive, since both run on this thread.
        UpdateUi::checkFromSettings(checker, currentVersion, alive, recorder(), [&] { finished = true; });
        EXPECT_TRUE(MessageLoop::pumpUntil([&] { return finished; }, 20s));
        EXPECT_EQ(results.size(), 1u);
        // Without an answer, a default result is returned, so the caller's checks fail instead of
        // reading an empty vector.
        return results.empty() ? UpdateCheckResult{} : results.back();
    }

    // After a request has been answered, give its check's thread time to (not) deliver.
    void settle(const std::string& path, int answers)
    {
        // Waits until the feed has answered, then pumps 300 ms more, so a result that should have
        // been dropped has time to show up.
        ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.answered(path) >= answers; }, 20s));
        MessageLoop::pumpFor(300ms);
    }
};

std::string feedJson(const std::string& version, const std::string& extra = {})
{
    // extra is appended verbatim after the version, so it has to start with a comma.
    return "{\"version\":\"" + version + "\"" + extra + "}";
}
} // namespace

TEST_F(UpdateCheckerLoopback, NewerReleaseIsReportedOnTheMessageThread)
{
    feed.serve(kApi, 200,
               feedJson("v2.0.0", R"(,"user_release_notes":"## Highlights\n- Faster","download_url":"")"));
    auto checker = makeChecker();
    const auto result = checkManually(*checker, "1.9.9");
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.updateAvailable);
    EXPECT_EQ(result.info.version, "2.0.0");
    EXPECT_EQ(result.info.releaseNotes, "Highlights\n\u2022 Faster");
    // The empty download_url gives the release host's package for the fetched version.
    EXPECT_EQ(result.info.downloadUrl,
              "https://releases.quorvale.example/releases/Quorvale-2.0.0-linux-x86_64.tar.gz");
    // Arriving on the test's own thread shows the result was handed over to the message thread.
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    EXPECT_EQ(feed.lastHeader(kApi, "Accept"), "application/json");
    EXPECT_EQ(feed.lastHeader(kApi, "User-Agent"), "Quorvale-Update/1");
    // After a good API answer the static feed is not asked at all.
    EXPECT_EQ(feed.requests(kStatic), 0);
}

TEST_F(UpdateCheckerLoopback, SameVersionWrittenDifferentlyIsNotNewer)
{
    feed.serve(kApi, 200, feedJson("v2.0"));
    auto checker = makeChecker();
    // v2.0 compares equal to 2.0.0, yet the reported version keeps its stripped form, 2.0.
    const auto result = checkManually(*checker, "2.0.0");
    EXPECT_TRUE(result.succeeded);
    EXPECT_FALSE(result.updateAvailable);
    EXPECT_EQ(result.info.version, "2.0");
}

TEST_F(UpdateCheckerLoopback, ForeignAndApiDownloadAddressesAreReplaced)
{
    auto checker = makeChecker();
    feed.serve(kApi, 200,
               feedJson("3.1.0", R"(,"download_url":"https://mirror.elsewhere.example/q.tar.gz")"));
    EXPECT_EQ(checkManually(*checker, "1.0").info.downloadUrl, "https://quorvale.example/qv/");

    // Cleared so that checkManually's check for exactly one result holds again on the same
    // fixture.
    results.clear();
    feed.serve(
        kApi, 200,
        feedJson("3.1.0",
                 R"(,"download_url":"","downloadUrl":"https://api.quorvale.example/v1/release/download")"));
    EXPECT_EQ(checkManually(*checker, "1.0").info.downloadUrl,
              "https://releases.quorvale.example/releases/Quorvale-3.1.0-linux-x86_64.tar.gz");
}

TEST_F(UpdateCheckerLoopback, MalformedApiFallsBackToTheStaticFeedOnlyWhenAllFeedsAreTried)
{
    // The missing closing brace makes the API body invalid JSON.
    feed.serve(kApi, 200, "{\"version\": \"2.0\"");
    feed.serve(kStatic, 200, feedJson("2.2.0"));
    auto checker = makeChecker();
    const auto manual = checkManually(*checker, "2.0.0");
    EXPECT_TRUE(manual.succeeded);
    EXPECT_EQ(manual.info.version, "2.2.0");
    EXPECT_EQ(feed.requests(kStatic), 1);

    results.clear();
    // With false as the last argument, the same malformed answer fails without asking the static
    // feed a second time.
    checker->checkForUpdatesAsync("2.0.0", recorder(), alive, false);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !results.empty(); }, 20s));
    EXPECT_FALSE(results[0].succeeded);
    EXPECT_EQ(feed.requests(kStatic), 1);
}

TEST_F(UpdateCheckerLoopback, FailedFeedsStillAnswerWithAnEmptyResult)
{
    const struct
    {
        int status;
        std::string body;
    } apiAnswers[] = {{500, feedJson("9.0")}, {404, ""}, {200, "[\"9.0\"]"}, {200, "{\"name\":\"9.0\"}"}};
    auto checker = makeChecker(LoopbackFeed::refusingUrl(kStatic));
    for (const auto& answer : apiAnswers)
    {
        results.clear();
        feed.serve(kApi, answer.status, answer.body);
        const auto result = checkManually(*checker, "1.0");
        EXPECT_FALSE(result.succeeded) << answer.status << answer.body;
        EXPECT_FALSE(result.updateAvailable);
        EXPECT_EQ(result.info.version, "");
        EXPECT_EQ(result.info.downloadUrl, "");
    }
}

TEST_F(UpdateCheckerLoopback, UnreachableFeedsAnswerFailed)
{
    UpdateConfig unreachable = config();
    unreachable.apiFeedUrl = LoopbackFeed::refusingUrl(kApi);
    unreachable.staticFeedUrl = LoopbackFeed::refusingUrl(kStatic);
    UpdateChecker checker(unreachable, dir / "prefs.json");
    const auto result = checkManually(checker, "1.0");
    EXPECT_FALSE(result.succeeded);
}

TEST_F(UpdateCheckerLoopback, BodiesAreReadUpToOneMebibyte)
{
    const std::string head = "{\"version\":\"4.0\",\"pad\":\"";
    const std::string tail = "\"}";
    // Head, padding and tail add up to exactly 1048576 bytes, which passes; one more padding byte
    // makes the check fail.
    const std::string exact = head + std::string(1024 * 1024 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 1048576u);
    auto checker = makeChecker(LoopbackFeed::refusingUrl(kStatic));

    feed.serve(kApi, 200, exact);
    EXPECT_TRUE(checkManually(*checker, "1.0").succeeded);

    results.clear();
    feed.serve(kApi, 200, head + std::string(1024 * 1024 - head.size() - tail.size() + 1, 'x') + tail);
    EXPECT_FALSE(checkManually(*checker, "1.0").succeeded);
}

TEST_F(UpdateCheckerLoopback, ASecondCheckSupersedesTheFirst)
{
    feed.serve(kApi, 200, feedJson("2.0.0"));
    // Only the first API request is held, so the second check is answered at once while the first
    // still waits.
    feed.holdNext(kApi);
    auto checker = makeChecker();
    checker->checkForUpdatesAsync("1.0", recorder(), alive, true);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.requests(kApi) == 1; }, 20s));

    checker->checkForUpdatesAsync("1.0", recorder(), alive, true);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !results.empty(); }, 20s));
    EXPECT_EQ(results[0].info.version, "2.0.0");

    // The first check now learns of a different release; it must not be delivered.
    feed.serve(kApi, 200, feedJson("3.0.0"));
    // The held request is answered with the route's current body, 3.0.0, so any result delivered
    // from it would show that version.
    feed.release(kApi);
    settle(kApi, 2);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].info.version, "2.0.0");
}

TEST_F(UpdateCheckerLoopback, DestroyingTheCheckerOrClearingTheFlagDropsDelivery)
{
    feed.serve(kApi, 200, feedJson("2.0.0"));
    feed.holdNext(kApi);
    auto checker = makeChecker();
    checker->checkForUpdatesAsync("1.0", recorder(), alive, true);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.requests(kApi) == 1; }, 20s));
    // The checker is destroyed while its request is held; after release the answer arrives, but
    // nothing is delivered.
    checker.reset();
    feed.release(kApi);
    settle(kApi, 1);
    EXPECT_TRUE(results.empty());

    auto second = makeChecker();
    auto gone = makeAliveFlag();
    feed.holdNext(kApi);
    second->checkForUpdatesAsync("1.0", recorder(), gone, true);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feed.requests(kApi) == 2; }, 20s));
    // This flag is cleared while the request is held, which drops the result even though the
    // checker still lives.
    gone->store(false);
    feed.release(kApi);
    settle(kApi, 2);
    EXPECT_TRUE(results.empty());
}

TEST_F(UpdateCheckerLoopback, NothingStartsWithoutCallbackOrFlag)
{
    auto checker = makeChecker();
    // A null callback or a null flag each prevent any request at all.
    checker->checkForUpdatesAsync("1.0", nullptr, alive, true);
    checker->checkForUpdatesAsync("1.0", recorder(), nullptr, true);
    MessageLoop::pumpFor(200ms);
    EXPECT_EQ(feed.requests(kApi), 0);
    EXPECT_TRUE(results.empty());
}

TEST_F(UpdateCheckerLoopback, LaunchCheckOffersANewReleaseOnce)
{
    feed.serve(kApi, 200, feedJson("2.0.0"));
    feed.serve(kStatic, 200, feedJson("2.5.0"));
    auto checker = makeChecker();
    bool shown = false;
    std::vector<std::string> offered;
    UpdateUi::checkOnLaunch(*checker, "1.0.0", alive, shown,
                            [&](const UpdateInfo& info) { offered.push_back(info.version); });
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !offered.empty(); }, 20s));
    // The API's 2.0.0 is offered, not the static feed's 2.5.0, because the static feed is never
    // asked.
    EXPECT_EQ(offered, std::vector<std::string>{"2.0.0"});
    EXPECT_TRUE(shown);
    EXPECT_EQ(feed.requests(kStatic), 0);

    UpdateUi::checkOnLaunch(*checker, "1.0.0", alive, shown,
                            [&](const UpdateInfo& info) { offered.push_back(info.version); });
    // With shown already true, a second launch check still asks the feed (two answers) but offers
    // nothing.
    settle(kApi, 2);
    EXPECT_EQ(offered.size(), 1u);
}

TEST_F(UpdateCheckerLoopback, LaunchCheckStaysSilentForTheSkippedVersion)
{
    ASSERT_TRUE(writeSkippedVersion(dir / "prefs/update-prefs.json", "v2.0.0"));
    feed.serve(kApi, 200, feedJson("v2.0.0"));
    auto checker = makeChecker();
    // A skipped version written with a v is read back stripped.
    EXPECT_EQ(checker->skippedVersion(), "2.0.0");
    bool shown = false;
    int offers = 0;
    UpdateUi::checkOnLaunch(*checker, "1.0.0", alive, shown, [&](const UpdateInfo&) { ++offers; });
    settle(kApi, 1);
    EXPECT_EQ(offers, 0);
    EXPECT_FALSE(shown);

    // A release beyond the skipped one is offered again.
    feed.serve(kApi, 200, feedJson("2.0.1"));
    UpdateUi::checkOnLaunch(*checker, "1.0.0", alive, shown, [&](const UpdateInfo&) { ++offers; });
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return offers == 1; }, 20s));
    EXPECT_TRUE(shown);
}

// A release is offered only when an update is available and its version, once normalised, is not
// the skipped one (v2.0 matches 2.0.0). An empty skipped version skips nothing.
TEST(UpdateUiPolicy, LaunchOffersOnlyNewReleasesThatAreNotSkipped)
{
    const struct
    {
        bool available;
        const char* version;
        const char* skipped;
        bool offered;
    } cases[] = {
        {true, "2.0.0", "", true},      {true, "2.0.0", "2.0.0", false}, {true, "v2.0", "2.0.0", false},
        {true, "2.0.1", "2.0.0", true}, {false, "2.0.0", "", false},     {true, "2.0.0", "1.9", true},
    };
    for (const auto& c : cases)
    {
        UpdateCheckResult result;
        result.succeeded = true;
        result.updateAvailable = c.available;
        result.info.version = c.version;
        EXPECT_EQ(UpdateUi::offerOnLaunch(result, c.skipped), c.offered) << c.version << " / " << c.skipped;
    }
}
