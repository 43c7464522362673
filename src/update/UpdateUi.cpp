#include "UpdateUi.h"

#include "VersionTags.h"

namespace quorvale::update
{

void UpdateUi::checkFromSettings(UpdateChecker& checker, const std::string& currentVersion,
                                 AliveFlag aliveFlag, std::function<void(const UpdateCheckResult&)> onResult,
                                 std::function<void()> onFinished)
{
    checker.checkForUpdatesAsync(
        currentVersion,
        [onResult = std::move(onResult), onFinished = std::move(onFinished)](const UpdateCheckResult& result)
        {
            if (onResult)
                onResult(result);
            if (onFinished)
                onFinished();
        },
        std::move(aliveFlag), true);
}

bool UpdateUi::offerOnLaunch(const UpdateCheckResult& result, const std::string& skippedVersion)
{
    if (!result.updateAvailable)
        return false;
    return skippedVersion.empty() ||
           compareVersions(normaliseVersionTag(result.info.version), skippedVersion) != 0;
}

void UpdateUi::checkOnLaunch(UpdateChecker& checker, const std::string& currentVersion, AliveFlag aliveFlag,
                             bool& launchPromptShown, std::function<void(const UpdateInfo&)> onAvailable)
{
    // The callback runs only while the checker exists (its destruction cancels delivery) and the
    // caller's alive flag reads true, so the references it holds are still valid then.
    checker.checkForUpdatesAsync(
        currentVersion,
        [&checker, &launchPromptShown, onAvailable = std::move(onAvailable)](const UpdateCheckResult& result)
        {
            if (!offerOnLaunch(result, checker.skippedVersion()) || launchPromptShown)
                return;
            launchPromptShown = true;
            if (onAvailable)
                onAvailable(result.info);
        },
        std::move(aliveFlag), false);
}

} // namespace quorvale::update
