#pragma once

#include "UpdateConfig.h"
#include "UpdateInfo.h"
#include "model/MessageLoop.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvale::update
{

// Asks the release feeds for the newest release on a short-lived background thread and delivers one
// result per check on the message thread. A newer check supersedes the delivery of older ones;
// destroying the checker cancels every pending delivery (threads still waiting on the network finish
// on their own and find nothing to deliver).
class UpdateChecker
{
public:
    using ResultCallback = std::function<void(const UpdateCheckResult&)>;

    // Shared with running checks, so it outlives the checker.
    struct State
    {
        std::atomic<bool> stopRequested{false};
        std::atomic<int> generation{0};
        std::mutex mutex;
        ResultCallback onResult; // mutex
        AliveFlag aliveFlag;     // mutex; results are delivered only while it reads true
    };

    // Message thread. Loads the skipped version from `prefs`.
    explicit UpdateChecker(UpdateConfig config = UpdateConfig::fromBuild(),
                           std::filesystem::path prefs = prefsFile());
    // Message thread. Stops delivery of every check still running.
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Message thread. Starts a check and returns at once; `onResult` runs later on the message thread
    // (only if this is still the newest check, the checker still exists and `aliveFlag` reads true).
    // Without `tryAllFeeds` only the release API is asked. Does nothing when `onResult` is empty,
    // `aliveFlag` is null or the checker is stopping.
    void checkForUpdatesAsync(const std::string& currentVersion, ResultCallback onResult, AliveFlag aliveFlag,
                              bool tryAllFeeds);

    // Any thread: 1, 0 or -1 (see update::compareVersions).
    static int compareVersions(std::string_view a, std::string_view b);

    // Any thread: ~/.config/Quorvale/update-prefs.json (honouring XDG_CONFIG_HOME).
    static std::filesystem::path prefsFile();

    // Message thread: the normalised version the user chose to skip; empty when none.
    const std::string& skippedVersion() const { return skipped; }
    // Message thread: skip `version` (normalised) from now on and store it in the preferences file,
    // creating its folder. Answers whether the file was written; the choice holds for this run
    // either way.
    bool skipVersion(std::string_view version);

    const UpdateConfig& config() const { return configuration; }
    const std::filesystem::path& prefsPath() const { return prefs; }

private:
    std::shared_ptr<State> state = std::make_shared<State>();
    UpdateConfig configuration;
    std::filesystem::path prefs;
    std::string skipped; // message thread only
};

} // namespace quorvale::update
