#pragma once

#include "Enums.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvale
{

inline constexpr std::array<float, 6> kBuiltinRms{-12.0f, -14.0f, -16.0f, -18.0f, -20.0f, -23.0f};
inline constexpr std::array<float, 6> kBuiltinLufs{-14.0f, -16.0f, -18.0f, -23.0f, -24.0f, -27.0f};
inline constexpr std::array<float, 3> kDefaultDetentRms{-23.0f, -20.0f, -18.0f};
inline constexpr std::array<float, 3> kDefaultDetentLufs{-24.0f, -23.0f, -18.0f};
// The detent slot that holds each mode's default target and takes a new target that is not yet
// among the slots.
inline constexpr int kRmsTargetSlot = 2;
inline constexpr int kLufsTargetSlot = 1;
inline constexpr std::size_t kMaxCustomTargets = 16;
// Tolerance when two levels or targets are compared for equality (dB).
inline constexpr float kLevelEqualityToleranceDb = 0.001f;

// Every user setting with its default. A plain value: copied freely between threads.
struct AppSettings
{
    TargetLevelMode targetMode = TargetLevelMode::rms;
    float targetRmsDbfs = -18.0f;
    float targetLufs = -23.0f;
    std::array<float, 3> detentSlotsRms = kDefaultDetentRms;
    std::array<float, 3> detentSlotsLufs = kDefaultDetentLufs;
    std::vector<float> customTargetsRms;
    std::vector<float> customTargetsLufs;
    float maxGainUpDb = 24.0f;
    float maxGainDownDb = 24.0f;
    float silenceThresholdDbfs = -60.0f;
    NamingMode namingMode = NamingMode::keep;
    bool useTruePeakForWarning = true;
    bool enforcePeakCeiling = true;
    float peakCeilingDb = -1.0f;
    bool ditherOnExport = true;
    // Leveled copies carry their source's metadata (text, time stamp, markers, pictures, …) as far as
    // it still holds after the gain change.
    bool keepMetadata = true;
    float processedToleranceDb = 0.5f;
    GainMode gainMode = GainMode::track;
    ExportVerifyMode exportVerify = ExportVerifyMode::csv;
    ExportFormat exportFormat = ExportFormat::wav;
    ExportBitDepth exportBitDepth = ExportBitDepth::source;
    std::filesystem::path outputDirectory;
    std::string outputDirectoryBookmark;
    UiTheme uiTheme = UiTheme::light;
    bool followSystemTheme = true;
    UiLanguage uiLanguage = UiLanguage::chinese;

    // True when `value` lies strictly within 0.001 dB of one of the mode's built-in targets.
    static bool isBuiltinTarget(float value, TargetLevelMode mode);

    bool isLufsMode() const { return targetMode == TargetLevelMode::lufs; }
    // The current mode's target level (dB).
    float currentTarget() const { return isLufsMode() ? targetLufs : targetRmsDbfs; }
    float& currentTarget() { return isLufsMode() ? targetLufs : targetRmsDbfs; }
    std::array<float, 3>& currentDetentSlots() { return isLufsMode() ? detentSlotsLufs : detentSlotsRms; }
    std::vector<float>& currentCustomTargets() { return isLufsMode() ? customTargetsLufs : customTargetsRms; }

    // "-18.0 RMS", "-14.5 LUFS": the current target with one decimal and its unit.
    std::string targetLabel() const;

    // Detent rule: when `level` is not within 0.001 dB of one of `mode`'s slots, the slot that holds
    // that mode's default target takes it.
    void applyDetentRule(TargetLevelMode mode, float level);
};

// Level normalisation: non-finite → -18; otherwise clamped to -60…0 dB and rounded to the nearest
// 0.5 dB, halves to even; computed in single precision.
float normaliseLevel(float value);

bool levelsEqual(float a, float b);

} // namespace quorvale
