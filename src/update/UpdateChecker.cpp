#include "UpdateChecker.h"

#include "FeedDocument.h"
#include "HttpFetch.h"
#include "UpdatePrefs.h"
#include "VersionTags.h"
#include "model/UserDirs.h"

#include <optional>
#include <system_error>
#include <thread>

namespace quorvale::update
{
namespace
{
std::optional<UpdateInfo> askFeed(const std::string& url, const UpdateConfig& config,
                                  const std::atomic<bool>& stop)
{
    const auto response = fetchFeed(url, stop);
    if (!response.opened || stop.load() || response.status < 200 || response.status > 299)
        return std::nullopt;
    return parseReleaseFeed(response.body, config);
}

void deliver(const std::shared_ptr<UpdateChecker::State>& state, int generation,
             const UpdateCheckResult& result)
{
    UpdateChecker::ResultCallback onResult;
    AliveFlag alive;
    {
        std::lock_guard guard(state->mutex);
        if (state->generation.load() != generation || state->stopRequested.load())
            return;
        onResult = state->onResult;
        alive = state->aliveFlag;
    }
    if (!onResult || !alive || !alive->load())
        return;
    MessageLoop::post(
        [state, generation, alive, onResult = std::move(onResult), result]
        {
            // Checked again on the message thread: a newer check or the checker's destruction may have
            // come in between.
            if (state->generation.load() == generation && !state->stopRequested.load() && alive->load())
                onResult(result);
        });
}

void runCheck(const std::shared_ptr<UpdateChecker::State>& state, const UpdateConfig& config, int generation,
              const std::string& currentVersion, bool tryAllFeeds)
{
    std::optional<UpdateInfo> release;
    for (const auto* url : {&config.apiFeedUrl, &config.staticFeedUrl})
    {
        if (state->stopRequested.load())
            break;
        release = askFeed(*url, config, state->stopRequested);
        if (release || !tryAllFeeds)
            break;
    }
    UpdateCheckResult result;
    if (release)
    {
        result.succeeded = true;
        result.info = *release;
        result.updateAvailable = compareVersions(release->version, currentVersion) > 0;
    }
    deliver(state, generation, result);
}
} // namespace

UpdateChecker::UpdateChecker(UpdateConfig config, std::filesystem::path prefsPath)
    : configuration(std::move(config)), prefs(std::move(prefsPath)), skipped(readSkippedVersion(prefs))
{
}

UpdateChecker::~UpdateChecker()
{
    state->stopRequested.store(true);
    std::lock_guard guard(state->mutex);
    ++state->generation;
    state->onResult = nullptr;
    state->aliveFlag.reset();
}

void UpdateChecker::checkForUpdatesAsync(const std::string& currentVersion, ResultCallback onResult,
                                         AliveFlag aliveFlag, bool tryAllFeeds)
{
    if (!onResult || !aliveFlag || state->stopRequested.load())
        return;
    int generation = 0;
    {
        std::lock_guard guard(state->mutex);
        state->onResult = std::move(onResult);
        state->aliveFlag = std::move(aliveFlag);
        generation = ++state->generation;
    }
    try
    {
        std::thread(runCheck, state, configuration, generation, currentVersion, tryAllFeeds).detach();
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the check fails like an unreachable feed, and is still answered.
        deliver(state, generation, UpdateCheckResult{});
    }
}

int UpdateChecker::compareVersions(std::string_view a, std::string_view b)
{
    return update::compareVersions(a, b);
}

std::filesystem::path UpdateChecker::prefsFile()
{
    return userApplicationDataDirectory() / "Quorvale" / "update-prefs.json";
}

bool UpdateChecker::skipVersion(std::string_view version)
{
    skipped = normaliseVersionTag(version);
    return writeSkippedVersion(prefs, skipped);
}

} // namespace quorvale::update
