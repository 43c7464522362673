// The settings file: XML properties read back into settings, and the slot and list texts inside it
// repaired by their decoders. Every input, valid XML or not, must load; the decoders must keep the
// promises the rest of the system builds on.
#include "FuzzSupport.h"
#include "model/SettingsStore.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

namespace
{
using namespace quorvale;
using fuzzing::require;

bool normalised(float level)
{
    return std::isfinite(level) && level >= -60.0f && level <= 0.0f &&
           level * 2.0f == std::nearbyint(level * 2.0f);
}

bool pairwiseDistinct(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            if (levelsEqual(values[i], values[j]))
                return false;
    return true;
}

void checkSlots(std::string_view textValue, const std::array<float, 3>& defaults)
{
    const auto slots = decodeDetentSlots(textValue, defaults);
    require(std::all_of(slots.begin(), slots.end(), normalised), "detent slots are normalised");
    require(pairwiseDistinct(slots.data(), slots.size()), "detent slots are pairwise distinct");
}

void checkList(std::string_view textValue, TargetLevelMode mode)
{
    const auto list = decodeFloatList(textValue, mode);
    require(list.size() <= kMaxCustomTargets, "a custom list holds at most 16 targets");
    require(std::all_of(list.begin(), list.end(), normalised), "custom targets are normalised");
    require(std::none_of(list.begin(), list.end(),
                         [mode](float v) { return AppSettings::isBuiltinTarget(v, mode); }),
            "custom targets are not built in");
    require(pairwiseDistinct(list.data(), list.size()), "custom targets are pairwise distinct");
    require(std::is_sorted(list.begin(), list.end(), std::greater<>()),
            "custom targets run from highest to lowest");
}

bool sameNumber(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameLevels(std::span<const float> a, std::span<const float> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](float x, float y) { return levelsEqual(x, y) || (std::isnan(x) && std::isnan(y)); });
}

bool sameSettings(const AppSettings& a, const AppSettings& b)
{
    // A target is read as stored, off the 0.5 dB grid or out of range included, and the slot fix-up
    // puts it in a slot as it is; the slot text rounds it to one decimal, and the decoder normalises
    // that, so such a slot need not come back. Targets the program sets are always on the grid.
    const bool slotsKept = normaliseLevel(a.currentTarget()) == a.currentTarget();
    return a.targetMode == b.targetMode && sameNumber(a.targetRmsDbfs, b.targetRmsDbfs) &&
           sameNumber(a.targetLufs, b.targetLufs) &&
           (!slotsKept || (sameLevels(a.detentSlotsRms, b.detentSlotsRms) &&
                           sameLevels(a.detentSlotsLufs, b.detentSlotsLufs))) &&
           sameLevels(a.customTargetsRms, b.customTargetsRms) &&
           sameLevels(a.customTargetsLufs, b.customTargetsLufs) && sameNumber(a.maxGainUpDb, b.maxGainUpDb) &&
           sameNumber(a.maxGainDownDb, b.maxGainDownDb) &&
           sameNumber(a.silenceThresholdDbfs, b.silenceThresholdDbfs) && a.namingMode == b.namingMode &&
           a.useTruePeakForWarning == b.useTruePeakForWarning &&
           a.enforcePeakCeiling == b.enforcePeakCeiling && sameNumber(a.peakCeilingDb, b.peakCeilingDb) &&
           a.ditherOnExport == b.ditherOnExport && a.keepMetadata == b.keepMetadata &&
           sameNumber(a.processedToleranceDb, b.processedToleranceDb) && a.gainMode == b.gainMode &&
           a.exportVerify == b.exportVerify && a.exportFormat == b.exportFormat &&
           a.exportBitDepth == b.exportBitDepth && a.outputDirectory == b.outputDirectory &&
           a.outputDirectoryBookmark == b.outputDirectoryBookmark && a.uiTheme == b.uiTheme &&
           a.followSystemTheme == b.followSystemTheme && a.uiLanguage == b.uiLanguage;
}

bool inRange(int value, int last)
{
    return value >= 0 && value <= last;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const AppSettings settings = SettingsStore::parse(input);
    require(inRange(static_cast<int>(settings.exportVerify), 2), "the verification mode is one of the three");
    require(inRange(static_cast<int>(settings.exportFormat), 2), "the export format is one of the three");
    require(inRange(static_cast<int>(settings.exportBitDepth), 3), "the bit depth is one of the four");
    for (const auto* list : {&settings.customTargetsRms, &settings.customTargetsLufs})
        require(list->size() <= kMaxCustomTargets, "a loaded custom list holds at most 16 targets");
    // The slot fix-up: the current mode's target sits in one of its slots.
    auto copy = settings;
    const auto& slots = copy.currentDetentSlots();
    const float target = settings.currentTarget();
    require(std::isnan(target) ||
                std::any_of(slots.begin(), slots.end(), [target](float s) { return levelsEqual(s, target); }),
            "the current target sits in one of its slots");
    // Whatever was loaded is written again and reads back the same: numbers exactly (NaN as NaN),
    // slots and lists within the level tolerance (their texts have one decimal place).
    const AppSettings reread = SettingsStore::parse(SettingsStore::serialise(settings));
    require(sameSettings(settings, reread), "written settings read back the same");

    // The same bytes as the text of a slot or list value.
    checkSlots(input, kDefaultDetentRms);
    checkSlots(input, kDefaultDetentLufs);
    checkList(input, TargetLevelMode::rms);
    checkList(input, TargetLevelMode::lufs);
    return 0;
}
