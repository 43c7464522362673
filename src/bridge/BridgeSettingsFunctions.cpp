// The functions through which the page changes the settings and one entry's choices. Every one
// answers true whether or not it changed anything; the page sees the effect in the next push.
#include "NativeArguments.h"
#include "WebAppBridge.h"
#include "core/model/Language.h"
#include "core/model/Text.h"

#include <algorithm>
#include <cmath>

namespace quorvale::bridge
{

namespace
{
constexpr double kDefaultLevelDb = -18.0;
constexpr int kDefaultTargetTenths = -180;

bool differs(float a, float b)
{
    return std::fabs(a - b) > kLevelEqualityToleranceDb;
}

// Adds `level` to the mode's custom list unless it is built in, already there, or the list is full;
// keeps the list sorted from highest to lowest.
void addCustomTarget(AppSettings& s, TargetLevelMode mode, float level)
{
    if (AppSettings::isBuiltinTarget(level, mode))
        return;
    auto& list = mode == TargetLevelMode::lufs ? s.customTargetsLufs : s.customTargetsRms;
    const bool present = std::any_of(list.begin(), list.end(), [level](float v) { return !differs(v, level); });
    if (present || list.size() >= kMaxCustomTargets)
        return;
    list.push_back(level);
    std::sort(list.begin(), list.end(), std::greater<>());
}

// setTargetLevelDb: the level in tenths of a dB, computed in single precision, halves to even. The
// controller clamps to -60…0 dB anyway; far-off levels ("1e400" reads as infinity) are clamped first
// so that the integer conversion is defined, and a level that is not a number counts as the default.
int tenthsOf(double levelDb)
{
    constexpr double kFarOff = 1.0e5;
    if (std::isnan(levelDb))
        return kDefaultTargetTenths;
    const auto level = static_cast<float>(std::clamp(levelDb, -kFarOff, kFarOff));
    return static_cast<int>(std::nearbyint(level * 10.0f));
}
} // namespace

void WebAppBridge::updateSettingsCopy(const std::function<void(AppSettings&)>& change, bool markNeedsAnalyze)
{
    auto copy = controller.settings();
    change(copy);
    controller.updateSettings(copy, markNeedsAnalyze);
}

void WebAppBridge::applyTargetOnlyChangeLocked()
{
    if (controller.entries.empty())
        controller.invalidateExportStateLocked();
    else
    {
        controller.markBatchNeedsAnalyzeLocked();
        controller.targetChangePending.store(true);
    }
}

void WebAppBridge::registerSettingsFunctions()
{
    auto& f = functions;
    // A guarded function does nothing while any job is in flight, but still answers.
    const auto guarded = [this](auto body) {
        return [this, body](const Json& args, NativeCompletion done) {
            if (!isControllerBusy())
                body(NativeArguments(args));
            done(true);
        };
    };

    f.addFunction("resetAdvancedSettings", guarded([this](const NativeArguments&) {
        updateSettingsCopy(
            [](AppSettings& s) {
                s.maxGainUpDb = 24.0f;
                s.maxGainDownDb = 24.0f;
                s.silenceThresholdDbfs = -60.0f;
            },
            true);
    }));

    f.addFunction("setUiTheme", [this](const Json& args, NativeCompletion done) {
        controller.setUiTheme(NativeArguments(args).string(0) == "dark" ? UiTheme::dark : UiTheme::light);
        syncNativeWindowChrome();
        done(true);
    });

    f.addFunction("setFollowSystemTheme", [this](const Json& args, NativeCompletion done) {
        const bool follow = NativeArguments(args).boolean(0, false);
        if (!isControllerBusy())
        {
            auto copy = controller.settings();
            if (follow != copy.followSystemTheme)
            {
                copy.followSystemTheme = follow;
                if (follow)
                    copy.uiTheme = controller.desktopServices().isDarkModeActive() ? UiTheme::dark : UiTheme::light;
                controller.updateSettings(copy, false);
            }
            else if (follow)
                controller.syncUiThemeFromSystemIfFollowing();
        }
        syncNativeWindowChrome();
        done(true);
    });

    f.addFunction("setUiLanguage", guarded([this](const NativeArguments& a) {
        const auto requested = text::trim(a.string(0));
        const auto language = text::startsWithIgnoringCase(requested, "en") ? UiLanguage::english : UiLanguage::chinese;
        bool empty = false;
        {
            std::lock_guard guard(controller.lock);
            if (controller.currentSettings.uiLanguage == language)
                return;
            controller.currentSettings.uiLanguage = language;
            controller.saveSettingsLocked();
            setCurrentLanguage(language);
            controller.updateStatusTextLocked();
            empty = controller.entries.empty();
        }
        if (empty)
            controller.notifyStateChanged();
        else
            controller.recalculateTargets(); // rebuilds every entry's texts in the new language
    }));

    f.addFunction("setLoudnessMode", guarded([this](const NativeArguments& a) {
        const auto mode = a.string(0) == "lufs" ? TargetLevelMode::lufs : TargetLevelMode::rms;
        auto copy = controller.settings();
        if (copy.targetMode == mode)
            return;
        copy.targetMode = mode;
        if (mode == TargetLevelMode::lufs)
            copy.useTruePeakForWarning = true;
        copy.applyDetentRule(mode, copy.currentTarget());
        controller.updateSettings(copy, true);
    }));

    f.addFunction("setTargetPreset", [this](const Json& args, NativeCompletion done) {
        const auto preset = NativeArguments(args).string(0);
        controller.setTargetPresetDb(preset == "-20" ? -200 : (preset == "-23" ? -230 : kDefaultTargetTenths));
        done(true);
    });

    f.addFunction("setTargetLevelDb", [this](const Json& args, NativeCompletion done) {
        controller.setTargetPresetDb(tenthsOf(NativeArguments(args).number(0, kDefaultLevelDb)));
        done(true);
    });

    f.addFunction("addCustomTargetDb", guarded([this](const NativeArguments& a) {
        const float w = normaliseLevel(static_cast<float>(a.number(0, kDefaultLevelDb)));
        auto copy = controller.settings();
        addCustomTarget(copy, copy.targetMode, w);
        copy.currentTarget() = w;
        copy.applyDetentRule(copy.targetMode, w);
        {
            std::lock_guard guard(controller.lock);
            controller.currentSettings = copy;
            controller.saveSettingsLocked();
            applyTargetOnlyChangeLocked();
        }
        controller.notifyStateChanged();
    }));

    f.addFunction("removeCustomTargetDb", guarded([this](const NativeArguments& a) {
        const float w = normaliseLevel(static_cast<float>(a.number(0, kDefaultLevelDb)));
        auto copy = controller.settings();
        auto& list = copy.currentCustomTargets();
        const auto before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(), [w](float v) { return !differs(v, w); }), list.end());
        if (list.size() == before)
            return;
        {
            std::lock_guard guard(controller.lock);
            controller.currentSettings = copy;
            controller.saveSettingsLocked();
        }
        controller.notifyStateChanged();
    }));

    f.addFunction("setDetentSlotDb", guarded([this](const NativeArguments& a) {
        const auto slotValue = std::trunc(static_cast<float>(a.number(0, 0.0)));
        if (!(slotValue == 0.0f || slotValue == 1.0f || slotValue == 2.0f))
            return;
        const auto slot = static_cast<std::size_t>(slotValue);
        const float w = normaliseLevel(static_cast<float>(a.number(1, kDefaultLevelDb)));
        auto copy = controller.settings();
        auto& slots = copy.currentDetentSlots();
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (i != slot && !differs(slots[i], w))
                return;
        slots[slot] = w;
        addCustomTarget(copy, copy.targetMode, w);
        copy.currentTarget() = w;
        {
            std::lock_guard guard(controller.lock);
            controller.currentSettings = copy;
            controller.saveSettingsLocked();
            applyTargetOnlyChangeLocked();
        }
        controller.notifyStateChanged();
    }));

    f.addFunction("setGainMode", guarded([this](const NativeArguments& a) {
        const auto mode = a.string(0) == "group" ? GainMode::group : GainMode::track;
        bool empty = false;
        {
            std::lock_guard guard(controller.lock);
            if (controller.currentSettings.gainMode == mode)
                return;
            controller.currentSettings.gainMode = mode;
            controller.saveSettingsLocked();
            empty = controller.entries.empty();
            if (!empty)
                controller.invalidateExportStateLocked();
        }
        if (empty)
            controller.notifyStateChanged();
        else
            controller.recalculateTargets();
    }));

    f.addFunction("setEntryOffset", guarded([this](const NativeArguments& a) {
        const int index = a.index(0, 0);
        float offset = static_cast<float>(a.number(1, 0.0));
        if (!std::isfinite(offset))
            offset = 0.0f;
        offset = std::clamp(offset, -24.0f, 24.0f);
        {
            std::lock_guard guard(controller.lock);
            if (index < 0 || index >= static_cast<int>(controller.entries.size()))
                return;
            auto& entry = controller.entries[static_cast<std::size_t>(index)];
            if (!differs(static_cast<float>(entry.userOffsetDb), offset))
                return;
            entry.userOffsetDb = offset;
            controller.invalidateExportStateLocked();
        }
        controller.recalculateTargets();
    }));

    f.addFunction("setEntryExcluded", guarded([this](const NativeArguments& a) {
        const int index = a.index(0, 0);
        const bool excluded = a.boolean(1, false);
        {
            std::lock_guard guard(controller.lock);
            if (index < 0 || index >= static_cast<int>(controller.entries.size()))
                return;
            auto& entry = controller.entries[static_cast<std::size_t>(index)];
            if (entry.isSilentTrack || entry.excluded == excluded)
                return;
            entry.excluded = excluded;
            controller.invalidateExportStateLocked();
        }
        controller.recalculateTargets();
    }));
}

void WebAppBridge::registerExportSettingsFunctions()
{
    auto& f = functions;
    const auto guarded = [this](auto body) {
        return [this, body](const Json& args, NativeCompletion done) {
            if (!isControllerBusy())
                body(NativeArguments(args));
            done(true);
        };
    };

    f.addFunction("setExportFormat", guarded([this](const NativeArguments& a) {
        const auto formatText = a.string(0);
        const auto depthText = a.string(1);
        const auto format = formatText == "flac" ? ExportFormat::flac : (formatText == "aiff" ? ExportFormat::aiff : ExportFormat::wav);
        const auto depth = depthText == "16"   ? ExportBitDepth::bits16
                           : depthText == "24" ? ExportBitDepth::bits24
                           : depthText == "32" ? ExportBitDepth::bits32
                                               : ExportBitDepth::source;
        {
            std::lock_guard guard(controller.lock);
            auto& s = controller.currentSettings;
            if (s.exportFormat == format && s.exportBitDepth == depth)
                return;
            s.exportFormat = format;
            s.exportBitDepth = depth;
            controller.saveSettingsLocked();
            if (!controller.entries.empty())
                controller.lastExport = ExportSummary{};
        }
        controller.notifyStateChanged();
    }));

    f.addFunction("setExportVerify", guarded([this](const NativeArguments& a) {
        const auto m = a.string(0);
        const auto mode = m == "verify" ? ExportVerifyMode::verify
                          : (m == "csv" || m == "markdown" || m == "both") ? ExportVerifyMode::csv
                                                                          : ExportVerifyMode::off;
        {
            std::lock_guard guard(controller.lock);
            if (controller.currentSettings.exportVerify == mode)
                return;
            controller.currentSettings.exportVerify = mode;
            controller.saveSettingsLocked();
        }
        controller.notifyStateChanged();
    }));

    f.addFunction("setSilenceThresholdDbfs", guarded([this](const NativeArguments& a) {
        const auto value = static_cast<float>(a.number(0, -60.0));
        if (differs(value, controller.settings().silenceThresholdDbfs))
            updateSettingsCopy([value](AppSettings& s) { s.silenceThresholdDbfs = value; }, true);
    }));

    f.addFunction("setMaxGainUpDb", guarded([this](const NativeArguments& a) {
        const auto value = std::clamp(static_cast<float>(a.number(0, 24.0)), 0.0f, 48.0f);
        if (differs(value, controller.settings().maxGainUpDb))
            updateSettingsCopy([value](AppSettings& s) { s.maxGainUpDb = value; }, true);
    }));

    f.addFunction("setMaxGainDownDb", guarded([this](const NativeArguments& a) {
        const auto value = static_cast<float>(a.number(0, 24.0));
        if (differs(value, controller.settings().maxGainDownDb))
            updateSettingsCopy([value](AppSettings& s) { s.maxGainDownDb = value; }, true);
    }));

    f.addFunction("setUseTruePeakForWarning", guarded([this](const NativeArguments& a) {
        const bool enabled = a.boolean(0, false);
        if (enabled != controller.settings().useTruePeakForWarning)
            updateSettingsCopy([enabled](AppSettings& s) { s.useTruePeakForWarning = enabled; }, true);
    }));

    f.addFunction("setPeakCeiling", guarded([this](const NativeArguments& a) {
        const bool enforce = a.boolean(0, false);
        const auto current = controller.settings();
        const float c = current.peakCeilingDb;
        float d = c;
        // The ceiling counts only when it arrives as a number; text keeps the current ceiling.
        if (a.has(1) && a.at(1).is_number())
        {
            const auto given = static_cast<float>(a.at(1).get<double>());
            d = std::isfinite(given) ? given : c;
        }
        d = std::clamp(d, -12.0f, 0.0f);
        if (enforce != current.enforcePeakCeiling || differs(d, c))
            updateSettingsCopy(
                [enforce, d](AppSettings& s) {
                    s.enforcePeakCeiling = enforce;
                    s.peakCeilingDb = d;
                },
                true);
    }));

    f.addFunction("setNamingMode", guarded([this](const NativeArguments& a) {
        const auto mode = a.string(0) == "suffix" ? NamingMode::suffix : NamingMode::keep;
        // Always saved and announced, even when unchanged.
        updateSettingsCopy([mode](AppSettings& s) { s.namingMode = mode; }, false);
    }));
}

} // namespace quorvale::bridge
