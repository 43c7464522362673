/*
 * Holds a fixed table of five delivery presets and maps between them and the settings. It looks
 * presets up by id, applies one as ordinary settings, and finds which preset the current settings
 * equal within the levelsEqual tolerance.
 */
#include "DeliveryPresets.h"

#include "Language.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace quorvale
{
namespace
{
constexpr std::array<DeliveryPreset, 5> kPresets{{
    {"ebu", "EBU R128 broadcast", "EBU R128 广播", TargetLevelMode::lufs, -23.0f, true, -1.0f},
    {"atsc", "ATSC A/85 broadcast", "ATSC A/85 广播", TargetLevelMode::lufs, -24.0f, true, -2.0f},
    {"streaming", "Streaming music", "流媒体音乐", TargetLevelMode::lufs, -14.0f, true, -1.0f},
    {"podcast", "Podcast / spoken word", "播客 / 语音", TargetLevelMode::lufs, -16.0f, true, -1.0f},
    // Audiobook delivery is specified as RMS level and sample peak, not as loudness.
    {"audiobook", "Audiobook", "有声书", TargetLevelMode::rms, -20.0f, false, -3.0f},
}};
} // namespace

std::span<const DeliveryPreset> deliveryPresets()
{
    return kPresets;
}

const DeliveryPreset* findDeliveryPreset(std::string_view id)
{
    const auto it = std::find_if(kPresets.begin(), kPresets.end(),
                                 [id](const DeliveryPreset& preset) { return preset.id == id; });
    // Answers a pointer into the static table, valid for the whole run. An unknown or empty id
    // gives nullptr.
    return it == kPresets.end() ? nullptr : &*it;
}

void applyDeliveryPreset(AppSettings& settings, const DeliveryPreset& preset)
{
    const float level = normaliseLevel(preset.levelDb);
    // The mode is set first because currentTarget() picks its field by targetMode. The reverse
    // order would overwrite the previous mode's target.
    settings.targetMode = preset.mode;
    settings.currentTarget() = level;
    settings.applyDetentRule(preset.mode, level);
    settings.useTruePeakForWarning = preset.truePeak;
    settings.enforcePeakCeiling = true;
    // All five table ceilings lie within -12…0 dB, so they pass the clamp unchanged.
    settings.peakCeilingDb = std::clamp(preset.ceilingDb, -12.0f, 0.0f);
}

const DeliveryPreset* matchingDeliveryPreset(const AppSettings& settings)
{
    const auto it = std::find_if(kPresets.begin(), kPresets.end(),
                                 [&settings](const DeliveryPreset& preset)
                                 {
                                     // Returns the first preset in table order whose mode, target,
                                     // peak measure and ceiling match, with the ceiling enforced.
                                     // Settings just set by applyDeliveryPreset match that preset
                                     // again, since every table level is already on the half-dB
                                     // grid.
                                     return settings.targetMode == preset.mode &&
                                            levelsEqual(settings.currentTarget(), preset.levelDb) &&
                                            settings.useTruePeakForWarning == preset.truePeak &&
                                            settings.enforcePeakCeiling &&
                                            levelsEqual(settings.peakCeilingDb, preset.ceilingDb);
                                 });
    return it == kPresets.end() ? nullptr : &*it;
}

std::string deliveryPresetName(const DeliveryPreset& preset)
{
    return tr(preset.nameChinese, preset.nameEnglish);
}

std::string deliveryPresetSummary(const DeliveryPreset& preset)
{
    const bool lufs = preset.mode == TargetLevelMode::lufs;
    // {:g} drops trailing zeros, so the ebu preset reads "-23 LUFS, true peak ceiling -1 dBTP".
    return fmt::format("{:g} {}, {} ceiling {:g} {}", preset.levelDb, lufs ? "LUFS" : "dBFS RMS",
                       preset.truePeak ? "true peak" : "sample peak", preset.ceilingDb,
                       preset.truePeak ? "dBTP" : "dBFS");
}

} // namespace quorvale
