/*
 * Compares levels against built-in targets and detent slots with a 0.001 dB tolerance, and rounds
 * user levels to the half-dB grid the labels show.
 */
#include "AppSettings.h"

#include "Text.h"

#include <algorithm>
#include <cmath>

namespace quorvale
{

bool AppSettings::isBuiltinTarget(float value, TargetLevelMode mode)
{
    const auto& table = mode == TargetLevelMode::lufs ? kBuiltinLufs : kBuiltinRms;
    return std::any_of(table.begin(), table.end(),
                       [value](float builtin)
                       { return std::fabs(value - builtin) < kLevelEqualityToleranceDb; });
}

std::string AppSettings::targetLabel() const
{
    return text::formatFixed(currentTarget(), 1) + (isLufsMode() ? " LUFS" : " RMS");
}

void AppSettings::applyDetentRule(TargetLevelMode mode, float level)
{
    auto& slots = mode == TargetLevelMode::lufs ? detentSlotsLufs : detentSlotsRms;
    const bool present =
        std::any_of(slots.begin(), slots.end(), [level](float s) { return levelsEqual(s, level); });
    if (!present)
        slots[mode == TargetLevelMode::lufs ? kLufsTargetSlot : kRmsTargetSlot] = level;
}

float normaliseLevel(float value)
{
    if (!std::isfinite(value))
        return -18.0f;
    const float clamped = std::clamp(value, -60.0f, 0.0f);
    // Adding 0 turns a rounded -0 into +0, so labels never read "-0.0".
    return static_cast<float>(std::nearbyint(clamped * 2.0f)) / 2.0f + 0.0f;
}

bool levelsEqual(float a, float b)
{
    return std::fabs(a - b) <= kLevelEqualityToleranceDb;
}

} // namespace quorvale
