// The functions through which the page changes the settings and one entry's choices. Every one
// answers true whether or not it changed anything; the page sees the effect in the next push.
#include "NativeArguments.h"
#include "WebAppBridge.h"
#include "model/DeliveryPresets.h"
#include "model/Language.h"
#include "model/Text.h"

#include <algorithm>
#include <cmath>

namespace quorvale::bridge
{

namespace
{
// The level in dB used when the page sends no number. It matches kDefaultTargetTenths, which is
// -18.0 dB counted in tenths.
constexpr double kDefaultLevelDb = -18.0;
constexpr int kDefaultTargetTenths = -180;

bool differs(float a, float b)
{
    // Every level comparison in this file goes through levelsEqual, so two levels that it treats
    // as equal count as unchanged, present or duplicate.
    return !levelsEqual(a, b);
}

// Copy-and-update: the controller ignores it while busy, saves, and announces the change.
void updateSettings(AppController& controller, const std::function<void(AppSettings&)>& change,
                    bool markNeedsAnalyze)
{
    // The change is made on a copy of the settings, never on the live ones. markNeedsAnalyze is
    // passed through to the controller.
    auto copy = controller.settings();
    change(copy);
    controller.updateSettings(copy, markNeedsAnalyze);
}

// Adds `level` to the mode's custom list unless it is built in, already there, or the list is full;
// keeps the list sorted from highest to lowest.
void addCustomTarget(AppSettings& s, TargetLevelMode mode, float level)
{
    // For example, the list {-14, -20} with -16 added becomes {-14, -16, -20}. A level already
    // there within levelsEqual, a built-in one, or a full list leaves it as it is.
    if (AppSettings::isBuiltinTarget(level, mode))
        return;
    auto& list = mode == TargetLevelMode::lufs ? s.customTargetsLufs : s.customTargetsRms;
    const bool present =
        std::any_of(list.begin(), list.end(), [level](float v) { return !differs(v, level); });
    if (present || list.size() >= kMaxCustomTargets)
        return;
    list.push_back(level);
    std::sort(list.begin(), list.end(), std::greater<>());
}

// Stores settings whose target levels changed (in place, under the lock). A batch has to be measured
// again, and only its targets changed, so the next push may leave the entries out.
void storeTargetChange(AppController& controller, const AppSettings& changed)
{
    {
        // The controller's updateSettings is bypassed and the settings are written in place. The
        // busy check comes from guardedSetting at registration. An empty batch only loses its
        // export state, and targetChangePending is raised only when entries exist.
        std::lock_guard guard(controller.lock);
        controller.currentSettings = changed;
        controller.saveSettingsLocked();
        if (controller.entries.empty())
            controller.invalidateExportStateLocked();
        else
        {
            controller.markBatchNeedsAnalyzeLocked();
            controller.targetChangePending.store(true);
        }
    }
    // The notification is sent after the lock is released.
    controller.notifyStateChanged();
}

// setTargetLevelDb: the level in tenths of a dB, computed in single precision, halves to even. The
// controller clamps to -60…0 dB anyway; far-off levels ("1e400" reads as infinity) are clamped first
// so that the integer conversion is defined, and a level that is not a number counts as the default.
int tenthsOf(double levelDb)
{
    // -18.25 dB gives -182.5 tenths, which rounds to even as -182 in the default rounding mode.
    // "1e400" reads as infinity, is pinned to 1e5, and gives 1000000 tenths for the controller to
    // clamp.
    constexpr double kFarOff = 1.0e5;
    if (std::isnan(levelDb))
        return kDefaultTargetTenths;
    const auto level = static_cast<float>(std::clamp(levelDb, -kFarOff, kFarOff));
    return static_cast<int>(std::nearbyint(level * 10.0f));
}

int presetTenths(const std::string& preset)
{
    // Only "-20" and "-23" are recognised. Any other text, including an empty one, gives -18.0 dB.
    if (preset == "-20")
        return -200;
    if (preset == "-23")
        return -230;
    return kDefaultTargetTenths;
}

std::string unknownPresetText(const std::string& id)
{
    // The known ids are joined with ", " in the order deliveryPresets lists them.
    std::string known;
    for (const auto& preset : deliveryPresets())
        known += (known.empty() ? "" : ", ") + std::string(preset.id);
    // The id is cut to its first 40 code points, so the error text stays short whatever the page
    // sent.
    return "unknown delivery preset \"" + text::firstCodePoints(id, 40) + "\" (known: " + known + ")";
}

void resetAdvancedSettings(AppController& controller, const NativeArguments&)
{
    updateSettings(
        controller,
        [](AppSettings& s)
        {
            // These are the same values the individual setters fall back to when the page omits a
            // number. The batch is marked for analysis.
            s.maxGainUpDb = 24.0f;
            s.maxGainDownDb = 24.0f;
            s.silenceThresholdDbfs = -60.0f;
        },
        true);
}

void setUiLanguage(AppController& controller, const NativeArguments& a)
{
    const auto requested = text::trim(a.string(0));
    // After trimming, any text starting with "en" in any case, such as " EN-us ", selects English.
    // Everything else, the empty string included, selects Chinese.
    const auto language =
        text::startsWithIgnoringCase(requested, "en") ? UiLanguage::english : UiLanguage::chinese;
    bool empty = false;
    {
        std::lock_guard guard(controller.lock);
        // An unchanged language returns before anything is saved or announced.
        if (controller.currentSettings.uiLanguage == language)
            return;
        controller.currentSettings.uiLanguage = language;
        controller.saveSettingsLocked();
        // The global language is switched before the status text is rebuilt, so the text comes out
        // in the new language.
        setCurrentLanguage(language);
        controller.updateStatusTextLocked();
        empty = controller.entries.empty();
    }
    if (empty)
        controller.notifyStateChanged();
    else
        controller.recalculateTargets(); // rebuilds every entry's texts in the new language
}

void setLoudnessMode(AppController& controller, const NativeArguments& a)
{
    // Any text other than "lufs" selects RMS.
    const auto mode = a.string(0) == "lufs" ? TargetLevelMode::lufs : TargetLevelMode::rms;
    auto copy = controller.settings();
    if (copy.targetMode == mode)
        return;
    copy.targetMode = mode;
    // Switching to LUFS turns the true-peak warning on. Switching back to RMS leaves it as it was.
    if (mode == TargetLevelMode::lufs)
        copy.useTruePeakForWarning = true;
    // targetMode is set before currentTarget() is read, so the detent rule sees the target of the
    // new mode.
    copy.applyDetentRule(mode, copy.currentTarget());
    controller.updateSettings(copy, true);
}

void addCustomTargetDb(AppController& controller, const NativeArguments& a)
{
    // normaliseLevel is applied to both the stored level and the new current target.
    const float w = normaliseLevel(static_cast<float>(a.number(0, kDefaultLevelDb)));
    auto copy = controller.settings();
    addCustomTarget(copy, copy.targetMode, w);
    // The level becomes the current target even when addCustomTarget did not add it because it is
    // built in, already listed, or the list is full.
    copy.currentTarget() = w;
    copy.applyDetentRule(copy.targetMode, w);
    storeTargetChange(controller, copy);
}

void removeCustomTargetDb(AppController& controller, const NativeArguments& a)
{
    const float w = normaliseLevel(static_cast<float>(a.number(0, kDefaultLevelDb)));
    auto copy = controller.settings();
    // Only the custom list of the current mode is edited. Every entry equal to the level within
    // levelsEqual is removed.
    auto& list = copy.currentCustomTargets();
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [w](float v) { return !differs(v, w); }), list.end());
    // When nothing was removed, nothing is saved or announced. The current target is not touched,
    // so the batch is not marked for analysis.
    if (list.size() == before)
        return;
    {
        std::lock_guard guard(controller.lock);
        controller.currentSettings = copy;
        controller.saveSettingsLocked();
    }
    controller.notifyStateChanged();
}

void setDetentSlotDb(AppController& controller, const NativeArguments& a)
{
    // The slot is truncated, so 1.7 selects slot 1. NaN, 3 and -1 all fail the test below and are
    // ignored.
    const auto slotValue = std::trunc(static_cast<float>(a.number(0, 0.0)));
    if (!(slotValue == 0.0f || slotValue == 1.0f || slotValue == 2.0f))
        return;
    const auto slot = static_cast<std::size_t>(slotValue);
    const float w = normaliseLevel(static_cast<float>(a.number(1, kDefaultLevelDb)));
    auto copy = controller.settings();
    auto& slots = copy.currentDetentSlots();
    // A level already held by another slot is refused. The same slot may be rewritten with an
    // equal level.
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (i != slot && !differs(slots[i], w))
            return;
    slots[slot] = w;
    // The new slot level is also added to the custom list and made the current target before
    // storeTargetChange.
    addCustomTarget(copy, copy.targetMode, w);
    copy.currentTarget() = w;
    storeTargetChange(controller, copy);
}

void setGainMode(AppController& controller, const NativeArguments& a)
{
    // Any text other than "group" selects per-track gain.
    const auto mode = a.string(0) == "group" ? GainMode::group : GainMode::track;
    bool empty = false;
    {
        std::lock_guard guard(controller.lock);
        if (controller.currentSettings.gainMode == mode)
            return;
        controller.currentSettings.gainMode = mode;
        controller.saveSettingsLocked();
        empty = controller.entries.empty();
        // With entries present, the export state is invalidated under the lock, and
        // recalculateTargets runs after the lock is released.
        if (!empty)
            controller.invalidateExportStateLocked();
    }
    if (empty)
        controller.notifyStateChanged();
    else
        controller.recalculateTargets();
}

void setEntryOffset(AppController& controller, const NativeArguments& a)
{
    const int index = a.index(0, 0);
    // The index defaults to 0 and the offset to 0 dB. A non-finite offset counts as 0, and 30 is
    // pinned to 24.
    float offset = static_cast<float>(a.number(1, 0.0));
    if (!std::isfinite(offset))
        offset = 0.0f;
    offset = std::clamp(offset, -24.0f, 24.0f);
    {
        std::lock_guard guard(controller.lock);
        // An index outside the batch is ignored, as is an offset equal to the current one within
        // levelsEqual. Neither triggers a recalculation.
        if (index < 0 || index >= static_cast<int>(controller.entries.size()))
            return;
        auto& entry = controller.entries[static_cast<std::size_t>(index)];
        if (!differs(static_cast<float>(entry.userOffsetDb), offset))
            return;
        entry.userOffsetDb = offset;
        controller.invalidateExportStateLocked();
    }
    controller.recalculateTargets();
}

void setEntryExcluded(AppController& controller, const NativeArguments& a)
{
    const int index = a.index(0, 0);
    const bool excluded = a.boolean(1, false);
    {
        std::lock_guard guard(controller.lock);
        if (index < 0 || index >= static_cast<int>(controller.entries.size()))
            return;
        auto& entry = controller.entries[static_cast<std::size_t>(index)];
        // A silent track has nothing to level; it stays as the analysis classified it.
        if (entry.isSilentTrack || entry.excluded == excluded)
            return;
        entry.excluded = excluded;
        controller.invalidateExportStateLocked();
    }
    controller.recalculateTargets();
}

ExportFormat exportFormatNamed(const std::string& name)
{
    // Unknown names, the empty one included, give WAV.
    if (name == "flac")
        return ExportFormat::flac;
    if (name == "aiff")
        return ExportFormat::aiff;
    return ExportFormat::wav;
}

ExportBitDepth bitDepthNamed(const std::string& name)
{
    // Any name other than "16", "24" or "32" keeps the source bit depth.
    if (name == "16")
        return ExportBitDepth::bits16;
    if (name == "24")
        return ExportBitDepth::bits24;
    if (name == "32")
        return ExportBitDepth::bits32;
    return ExportBitDepth::source;
}

void setExportFormat(AppController& controller, const NativeArguments& a)
{
    const auto format = exportFormatNamed(a.string(0));
    const auto depth = bitDepthNamed(a.string(1));
    {
        std::lock_guard guard(controller.lock);
        auto& s = controller.currentSettings;
        // Format and depth are compared together, so changing either one saves both.
        if (s.exportFormat == format && s.exportBitDepth == depth)
            return;
        // The controller's updateSettings is bypassed here, so the batch is not marked for
        // analysis.
        s.exportFormat = format;
        s.exportBitDepth = depth;
        controller.saveSettingsLocked();
        // The last export's files are no longer what an export would write now.
        if (!controller.entries.empty())
            controller.lastExport = ExportSummary{};
    }
    controller.notifyStateChanged();
}

void setExportVerify(AppController& controller, const NativeArguments& a)
{
    const auto name = a.string(0);
    // "csv", "markdown" and "both" all map to the single csv mode. Only "verify" maps to verify,
    // and any other text turns verification off.
    const bool writesReport = name == "csv" || name == "markdown" || name == "both";
    const auto mode = name == "verify" ? ExportVerifyMode::verify
                                       : (writesReport ? ExportVerifyMode::csv : ExportVerifyMode::off);
    {
        std::lock_guard guard(controller.lock);
        if (controller.currentSettings.exportVerify == mode)
            return;
        controller.currentSettings.exportVerify = mode;
        controller.saveSettingsLocked();
    }
    controller.notifyStateChanged();
}

// The page's numbers may come as text, and "inf" or "nan" read as such: a level that is not finite
// would be saved and measured with, so it changes nothing.
bool usableLevel(float value)
{
    return std::isfinite(value);
}

void setSilenceThresholdDbfs(AppController& controller, const NativeArguments& a)
{
    // No range is imposed here beyond finiteness. The value is compared with the settings as read
    // at this moment.
    const auto value = static_cast<float>(a.number(0, -60.0));
    if (usableLevel(value) && differs(value, controller.settings().silenceThresholdDbfs))
        updateSettings(
            controller, [value](AppSettings& s) { s.silenceThresholdDbfs = value; }, true);
}

void setMaxGainUpDb(AppController& controller, const NativeArguments& a)
{
    // The clamp runs before the finiteness check, so "inf" is stored as 48 and "-inf" as 0. NaN
    // passes through clamp unchanged and is then refused.
    const auto value = std::clamp(static_cast<float>(a.number(0, 24.0)), 0.0f, 48.0f);
    if (usableLevel(value) && differs(value, controller.settings().maxGainUpDb))
        updateSettings(
            controller, [value](AppSettings& s) { s.maxGainUpDb = value; }, true);
}

void setMaxGainDownDb(AppController& controller, const NativeArguments& a)
{
    // Unlike the gain-up limit, this value is not clamped here.
    const auto value = static_cast<float>(a.number(0, 24.0));
    if (usableLevel(value) && differs(value, controller.settings().maxGainDownDb))
        updateSettings(
            controller, [value](AppSettings& s) { s.maxGainDownDb = value; }, true);
}

void setUseTruePeakForWarning(AppController& controller, const NativeArguments& a)
{
    const bool enabled = a.boolean(0, false);
    if (enabled != controller.settings().useTruePeakForWarning)
        updateSettings(
            controller, [enabled](AppSettings& s) { s.useTruePeakForWarning = enabled; }, true);
}

void setPeakCeiling(AppController& controller, const NativeArguments& a)
{
    // Both arguments default to off and to the current ceiling.
    const bool enforce = a.boolean(0, false);
    const auto current = controller.settings();
    const float c = current.peakCeilingDb;
    float d = c;
    // The ceiling counts only when it arrives as a number; text keeps the current ceiling.
    if (a.at(1).is_number())
    {
        const auto given = static_cast<float>(a.at(1).get<double>());
        d = std::isfinite(given) ? given : c;
    }
    // The ceiling is pinned to -12…0 dB, so 3 becomes 0. A change in either the flag or the
    // ceiling writes both values together.
    d = std::clamp(d, -12.0f, 0.0f);
    if (enforce != current.enforcePeakCeiling || differs(d, c))
        updateSettings(
            controller,
            [enforce, d](AppSettings& s)
            {
                s.enforcePeakCeiling = enforce;
                s.peakCeilingDb = d;
            },
            true);
}

void setKeepMetadata(AppController& controller, const NativeArguments& a)
{
    // The value is passed straight to the controller, which decides whether anything changes.
    controller.setKeepMetadata(a.boolean(0, false));
}

void setNamingMode(AppController& controller, const NativeArguments& a)
{
    const auto mode = a.string(0) == "suffix" ? NamingMode::suffix : NamingMode::keep;
    // Always saved and announced, even when unchanged.
    updateSettings(
        controller, [mode](AppSettings& s) { s.namingMode = mode; }, false);
}
} // namespace

void WebAppBridge::registerSettingsFunctions()
{
    auto& f = functions;
    // guardedSetting skips these calls while the controller is busy and answers true either way.
    f.addFunction("resetAdvancedSettings", guardedSetting(resetAdvancedSettings));
    // The theme is not guarded, so it changes even while busy. The native window chrome is
    // resynchronised after every call.
    f.addFunction("setUiTheme",
                  answeringTrue(
                      [this](const NativeArguments& a)
                      {
                          controller.setUiTheme(a.string(0) == "dark" ? UiTheme::dark : UiTheme::light);
                          syncNativeWindowChrome();
                      }));
    f.addFunction("setFollowSystemTheme", answeringTrue(
                                              [this](const NativeArguments& a)
                                              {
                                                  if (!isControllerBusy())
                                                      setFollowSystemTheme(a.boolean(0, false));
                                                  // The chrome follows what is shown, busy or not.
                                                  syncNativeWindowChrome();
                                              }));
    f.addFunction("setUiLanguage", guardedSetting(setUiLanguage));
    f.addFunction("setLoudnessMode", guardedSetting(setLoudnessMode));
    // The controller's own target commands ignore calls while busy.
    f.addFunction("setTargetPreset",
                  answeringTrue([this](const NativeArguments& a)
                                { controller.setTargetPresetDb(presetTenths(a.string(0))); }));
    f.addFunction("setTargetLevelDb",
                  answeringTrue([this](const NativeArguments& a)
                                { controller.setTargetPresetDb(tenthsOf(a.number(0, kDefaultLevelDb))); }));
    f.addFunction("addCustomTargetDb", guardedSetting(addCustomTargetDb));
    f.addFunction("removeCustomTargetDb", guardedSetting(removeCustomTargetDb));
    f.addFunction("setDetentSlotDb", guardedSetting(setDetentSlotDb));
    f.addFunction("applyDeliveryPreset",
                  [this](const Json& args, NativeCompletion done)
                  {
                      // A name the page should never send is an error, busy or not; a known one is
                      // ignored while busy and answered true, as every setting is.
                      const auto id = NativeArguments(args).string(0);
                      const auto* preset = findDeliveryPreset(id);
                      if (preset == nullptr)
                      {
                          done.fail(unknownPresetText(id));
                          return;
                      }
                      if (!isControllerBusy())
                          controller.applyDeliveryPreset(*preset);
                      done(true);
                  });
    f.addFunction("setGainMode", guardedSetting(setGainMode));
    f.addFunction("setEntryOffset", guardedSetting(setEntryOffset));
    f.addFunction("setEntryExcluded", guardedSetting(setEntryExcluded));
}

void WebAppBridge::registerExportSettingsFunctions()
{
    auto& f = functions;
    f.addFunction("setExportFormat", guardedSetting(setExportFormat));
    f.addFunction("setExportVerify", guardedSetting(setExportVerify));
    f.addFunction("setSilenceThresholdDbfs", guardedSetting(setSilenceThresholdDbfs));
    f.addFunction("setMaxGainUpDb", guardedSetting(setMaxGainUpDb));
    f.addFunction("setMaxGainDownDb", guardedSetting(setMaxGainDownDb));
    f.addFunction("setUseTruePeakForWarning", guardedSetting(setUseTruePeakForWarning));
    f.addFunction("setPeakCeiling", guardedSetting(setPeakCeiling));
    f.addFunction("setNamingMode", guardedSetting(setNamingMode));
    f.addFunction("setKeepMetadata", guardedSetting(setKeepMetadata));
}

NativeFunctionRouter::Handler WebAppBridge::guardedSetting(SettingFunction body)
{
    // The body is bound to this bridge's controller and gets the page's arguments already wrapped.
    return guarded([this, body](const NativeArguments& a) { body(controller, a); });
}

void WebAppBridge::setFollowSystemTheme(bool follow)
{
    auto copy = controller.settings();
    if (follow != copy.followSystemTheme)
    {
        copy.followSystemTheme = follow;
        // Turning following on applies the desktop's current dark-mode state at once. Turning it
        // off keeps whatever theme is showing.
        if (follow)
            copy.uiTheme = controller.desktopServices().isDarkModeActive() ? UiTheme::dark : UiTheme::light;
        controller.updateSettings(copy, false);
    }
    else if (follow)
    {
        // When following is already on, the call resynchronises from the system. When it is off
        // and off is requested, nothing happens.
        controller.syncUiThemeFromSystemIfFollowing();
    }
}

} // namespace quorvale::bridge
