/*
 * Tests the delivery preset table: its menu order and ids, lookup by exact id, applying a preset
 * to AppSettings and detecting which preset the settings match, and the localized names and
 * summaries. LanguageScope switches the interface language for the length of a block.
 */
#include "model/DeliveryPresets.h"

#include "support/LanguageScope.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quorvale;
using quorvale::testing::LanguageScope;

TEST(DeliveryPresets, TheTableInMenuOrderWithExactNames)
{
    std::vector<std::string> ids;
    for (const auto& preset : deliveryPresets())
        ids.emplace_back(preset.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ebu", "atsc", "streaming", "podcast", "audiobook"}));
    for (const auto& id : ids)
        EXPECT_EQ(findDeliveryPreset(id)->id, id);
    // Lookup is exact: a different case, a trailing space, an empty id or another name for a
    // standard all give nullptr.
    for (const auto* unknown : {"", "EBU", "ebu ", "r128", "stream"})
        EXPECT_EQ(findDeliveryPreset(unknown), nullptr) << '"' << unknown << '"';
}

TEST(DeliveryPresets, ApplyingOneMakesTheSettingsMatchItAndOnlyIt)
{
    for (const auto& preset : deliveryPresets())
    {
        AppSettings s;
        // The ceiling switch starts off, so the match depends on applyDeliveryPreset setting it.
        s.enforcePeakCeiling = false;
        applyDeliveryPreset(s, preset);
        EXPECT_EQ(matchingDeliveryPreset(s), &preset) << preset.id;
    }
}

TEST(DeliveryPresets, AnyValueOffThePresetMatchesNone)
{
    AppSettings ebu;
    applyDeliveryPreset(ebu, *findDeliveryPreset("ebu"));
    ASSERT_EQ(matchingDeliveryPreset(ebu)->id, "ebu");

    // Each change alters one field that a preset sets: level, mode, peak kind, ceiling switch or
    // ceiling value. Any single change breaks the match.
    const std::vector<std::pair<std::string, std::function<void(AppSettings&)>>> changes = {
        {"level",
         [](AppSettings& s)
         {
             s.targetLufs = -22.5f;
         }},
        {"mode",
         [](AppSettings& s)
         {
             s.targetMode = TargetLevelMode::rms;
         }},
        {"sample peak",
         [](AppSettings& s)
         {
             s.useTruePeakForWarning = false;
         }},
        {"ceiling off",
         [](AppSettings& s)
         {
             s.enforcePeakCeiling = false;
         }},
        {"ceiling",
         [](AppSettings& s)
         {
             s.peakCeilingDb = -1.5f;
         }},
    };
    for (const auto& [name, change] : changes)
    {
        auto s = ebu;
        change(s);
        EXPECT_EQ(matchingDeliveryPreset(s), nullptr) << name;
    }
    // What no preset sets does not matter.
    auto other = ebu;
    other.targetRmsDbfs = -40.0f;
    other.maxGainUpDb = 3.0f;
    EXPECT_EQ(matchingDeliveryPreset(other)->id, "ebu");
    EXPECT_EQ(matchingDeliveryPreset(AppSettings{}), nullptr) << "the defaults are no preset";
}

TEST(DeliveryPresets, NamesInBothLanguagesAndWhatEachSets)
{
    const auto& audiobook = *findDeliveryPreset("audiobook");
    {
        LanguageScope english(UiLanguage::english);
        EXPECT_EQ(deliveryPresetName(*findDeliveryPreset("podcast")), "Podcast / spoken word");
    }
    {
        LanguageScope chinese(UiLanguage::chinese);
        EXPECT_EQ(deliveryPresetName(*findDeliveryPreset("podcast")), "播客 / 语音");
    }
    // A summary is built from the preset's values: the level with its unit, the peak kind and the
    // ceiling.
    EXPECT_EQ(deliveryPresetSummary(*findDeliveryPreset("atsc")), "-24 LUFS, true peak ceiling -2 dBTP");
    EXPECT_EQ(deliveryPresetSummary(audiobook), "-20 dBFS RMS, sample peak ceiling -3 dBFS");
}
