// The settings file: XML properties read back into settings, and the slot and list texts inside it
// repaired by their decoders. Every input, valid XML or not, must load; the decoders must keep the
// promises the rest of the system builds on.
#include "FuzzSupport.h"
#include "model/SettingsStore.h"

#include <algorithm>
#include <cmath>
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
    // Whatever was loaded can be written again and read back.
    const auto written = SettingsStore::serialise(settings);
    const AppSettings reread = SettingsStore::parse(written);
    require(reread.targetMode == settings.targetMode && reread.uiLanguage == settings.uiLanguage &&
                reread.exportFormat == settings.exportFormat &&
                reread.outputDirectory == settings.outputDirectory &&
                reread.outputDirectoryBookmark == settings.outputDirectoryBookmark,
            "written settings read back the same");

    // The same bytes as the text of a slot or list value.
    checkSlots(input, kDefaultDetentRms);
    checkSlots(input, kDefaultDetentLufs);
    checkList(input, TargetLevelMode::rms);
    checkList(input, TargetLevelMode::lufs);
    return 0;
}
