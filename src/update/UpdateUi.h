#pragma once

#include "UpdateChecker.h"

#include <functional>
#include <string>

namespace quorvale::update
{

// The two ways the application asks for updates. Both run on the message thread and answer there.
struct UpdateUi
{
    // The user asked: every outcome is reported (all feeds are tried, the skipped version is not
    // consulted). `onResult` (if set) and then `onFinished` (if set) run once the check answers.
    static void checkFromSettings(UpdateChecker& checker, const std::string& currentVersion,
                                  AliveFlag aliveFlag, std::function<void(const UpdateCheckResult&)> onResult,
                                  std::function<void()> onFinished);

    // At start-up: only the release API is asked, and only a newer release that is not the skipped
    // one is offered, once per run. `launchPromptShown` is owned by the caller and must live as long
    // as `aliveFlag` reads true; it is set when `onAvailable` is called.
    static void checkOnLaunch(UpdateChecker& checker, const std::string& currentVersion, AliveFlag aliveFlag,
                              bool& launchPromptShown, std::function<void(const UpdateInfo&)> onAvailable);

    // The launch policy on its own: a newer release that is not `skippedVersion` (normalised).
    static bool offerOnLaunch(const UpdateCheckResult& result, const std::string& skippedVersion);
};

} // namespace quorvale::update
