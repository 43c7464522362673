#pragma once

#include "AppSettings.h"

#include <span>
#include <string>
#include <string_view>

namespace quorvale
{

// A delivery standard as one step: the measure and level to reach, which peak counts and the peak
// ceiling that gains are pulled back under. Once applied, these are ordinary settings.
struct DeliveryPreset
{
    std::string_view id; // "ebu", "atsc", …: what the page and the command line name it by
    std::string_view nameEnglish;
    std::string_view nameChinese;
    TargetLevelMode mode;
    float levelDb;   // LUFS in loudness mode, dBFS RMS in RMS mode
    bool truePeak;   // true peak (dBTP) or sample peak (dBFS)
    float ceilingDb; // enforced, in the unit the peak is measured in
};

// Every preset, in the order menus list them.
std::span<const DeliveryPreset> deliveryPresets();

// The preset named exactly `id`, or nullptr.
const DeliveryPreset* findDeliveryPreset(std::string_view id);

// Sets the mode, that mode's target (normalised, with the detent rule), the peak measure and the
// enforced ceiling. Everything else, the other mode's target included, stays as it was.
void applyDeliveryPreset(AppSettings& settings, const DeliveryPreset& preset);

// The preset whose values the settings hold, or nullptr when they match none.
const DeliveryPreset* matchingDeliveryPreset(const AppSettings& settings);

// The preset's name in the current interface language.
std::string deliveryPresetName(const DeliveryPreset& preset);

// "-23 LUFS, -1 dBTP", "-20 dBFS RMS, -3 dBFS sample peak": what the preset sets, for help texts.
std::string deliveryPresetSummary(const DeliveryPreset& preset);

} // namespace quorvale
