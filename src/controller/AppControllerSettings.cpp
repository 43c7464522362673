// The commands that change the settings as a whole, the target level, a delivery preset, the theme
// and the output folder. Every change is saved at once and announced; all are ignored unless the
// controller is idle.
#include "AppController.h"

#include <cmath>

namespace quorvale
{
namespace fs = std::filesystem;

// Every command here returns at once unless the controller is idle, so none of them changes
// settings while a job runs. storeTargetChange has no such check and relies on its callers having
// made it.
void AppController::updateSettings(const AppSettings& newSettings, bool markNeedsAnalyze)
{
    if (!isIdle())
        return;
    {
        std::lock_guard guard(lock);
        currentSettings = newSettings;
        saveSettingsLocked();
        // A settings change puts the batch back into needing analysis only when the caller asks
        // for it and entries are loaded.
        if (markNeedsAnalyze && !entries.empty())
            markBatchNeedsAnalyzeLocked();
    }
    // The notification runs after the lock is released, so listeners are called without it held.
    notifyStateChanged();
}

void AppController::setTargetPresetDb(int tenthsOfDb)
{
    if (!isIdle())
        return;
    auto copy = settings();
    const int clamped = std::clamp(tenthsOfDb, -600, 0);
    // Tenths of a dB are snapped to half-dB steps and turned into dB: -143 gives -28.6, rounded to
    // -29, times 5 is -145, so -14.5 dB. Adding 0.0f turns a negative zero, as from -2 tenths,
    // into plain zero.
    const float level =
        static_cast<float>(std::nearbyint(static_cast<float>(clamped) / 5.0f) * 5.0f / 10.0f) + 0.0f;
    // An unchanged level saves nothing and notifies no one.
    if (levelsEqual(copy.currentTarget(), level))
        return;
    copy.currentTarget() = level;
    copy.applyDetentRule(copy.targetMode, level);
    storeTargetChange(copy);
}

void AppController::applyDeliveryPreset(const DeliveryPreset& preset)
{
    if (!isIdle())
        return;
    auto copy = settings();
    // The preset is compared by address with the one the current settings match, so applying the
    // preset already in force changes nothing.
    if (matchingDeliveryPreset(copy) == &preset)
        return;
    quorvale::applyDeliveryPreset(copy, preset);
    storeTargetChange(copy);
}

void AppController::storeTargetChange(const AppSettings& changed)
{
    {
        std::lock_guard guard(lock);
        currentSettings = changed;
        saveSettingsLocked();
        // With no entries there is nothing to re-analyse, so only the export state is invalidated.
        // Otherwise the batch is marked for analysis and targetChangePending is raised.
        if (entries.empty())
            invalidateExportStateLocked();
        else
        {
            markBatchNeedsAnalyzeLocked();
            targetChangePending.store(true);
        }
    }
    notifyStateChanged();
}

void AppController::setUiTheme(UiTheme theme)
{
    if (!isIdle())
        return;
    auto copy = settings();
    if (copy.uiTheme != theme)
    {
        copy.uiTheme = theme;
        // Passing false keeps a theme change from marking the batch for analysis.
        updateSettings(copy, false);
    }
}

void AppController::setKeepMetadata(bool keep)
{
    if (!isIdle())
        return;
    {
        std::lock_guard guard(lock);
        // Returning here, still inside the lock, also skips the notification for an unchanged
        // value.
        if (currentSettings.keepMetadata == keep)
            return;
        currentSettings.keepMetadata = keep;
        saveSettingsLocked();
        // With entries loaded, the last export summary is cleared, because it no longer matches
        // the metadata setting.
        if (!entries.empty())
            lastExport = ExportSummary{};
    }
    notifyStateChanged();
}

void AppController::syncUiThemeFromSystemIfFollowing()
{
    if (settings().followSystemTheme)
        setUiTheme(desktop.isDarkModeActive() ? UiTheme::dark : UiTheme::light);
}

UiTheme AppController::effectiveUiTheme() const
{
    bool following = false;
    UiTheme stored = UiTheme::light;
    {
        // Both values are copied under the lock; the desktop is asked only after the lock is
        // released.
        std::lock_guard guard(lock);
        following = currentSettings.followSystemTheme;
        stored = currentSettings.uiTheme;
    }
    if (following)
        return desktop.isDarkModeActive() ? UiTheme::dark : UiTheme::light;
    return stored;
}

void AppController::chooseOutputDirectoryInteractively()
{
    const auto start = settings().outputDirectory;
    folderAccess().pickFolderAsync(start,
                                   [this, alive = aliveFlag](bool ok, fs::path folder, std::string bookmark)
                                   {
                                       // The flag is shared with the controller and reads false
                                       // once the controller is gone, so a late answer touches
                                       // nothing.
                                       if (!alive->load())
                                           return;
                                       std::error_code ec;
                                       // The folder and idleness are both checked again, because
                                       // either may change while the picker is open; any failure
                                       // leaves the settings untouched.
                                       if (!ok || folder.empty() || !fs::is_directory(folder, ec) ||
                                           !isIdle())
                                           return;
                                       auto copy = settings();
                                       copy.outputDirectory = folder;
                                       // A bookmark from the picker is kept as it is and the grant
                                       // is just recorded. Without one, grantAccess is asked for a
                                       // fresh bookmark, and the stored bookmark stays unchanged
                                       // if that fails or comes back empty.
                                       if (!bookmark.empty())
                                       {
                                           folderAccess().grantAccess(folder);
                                           copy.outputDirectoryBookmark = bookmark;
                                       }
                                       else
                                       {
                                           std::string fresh;
                                           if (folderAccess().grantAccess(folder, &fresh) && !fresh.empty())
                                               copy.outputDirectoryBookmark = fresh;
                                       }
                                       updateSettings(copy, false);
                                   });
}

} // namespace quorvale
