/*
 * Checks planForTarget, which turns one measurement into a gain, a linear factor, a predicted
 * peak, clamp, pull-back and warning flags, and a localized message. It also checks
 * writePlanToEntry, which stores such a plan on a file entry. The table of worked cases covers the
 * boost and cut limits, the -1 dB peak ceiling and how their messages combine.
 */
#include "model/Decibels.h"
#include "planning/GainCalculator.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace quorvale;
using quorvale::testing::LanguageScope;

namespace
{

// Builds a valid measurement whose level goes into the LUFS or RMS field as asked, with the peak
// given both in dB and as the matching linear value.
LevelMeasurement measured(double levelDb, double peakDb, bool asLufs = false)
{
    LevelMeasurement m;
    m.valid = true;
    m.asLufs = asLufs;
    (asLufs ? m.lufs : m.rmsDb) = levelDb;
    m.peakDb = peakDb;
    m.peak = decibelsToGain(peakDb);
    return m;
}

// One row of the worked examples: target, level and peak in dB, the limits and ceiling switches,
// and the expected plan.
struct PlanCase
{
    const char* name;
    double target;
    double level;
    double peak;
    float maxUp;
    float maxDown;
    bool enforce;
    bool truePeakWarning;
    double expectGainDb;
    double expectPeakDb;
    bool clamped;
    bool pulledBack;
    const char* message;
};

// The planner's worked examples, in English.
const PlanCase kCases[] = {
    {"boost limited", -18, -30, -20, 6, 24, true, true, 6.0, -14.0, true, false, "Gain clamped"},
    {"cut to target", -18, -12, -1, 24, 24, true, true, -6.0, -7.0, false, false, ""},
    {"cut limited", -18, 0, -0.5, 24, 6, true, true, -6.0, -6.5, true, false, "Gain clamped"},
    {"pulled back", -14, -20, -3, 24, 24, true, true, 2.0, -1.0, false, true,
     "Gain pulled back to peak ceiling"},
    {"ceiling off, true peak", -14, -20, -3, 24, 24, false, true, 6.0, 3.0, false, false,
     "True peak warning"},
    {"ceiling off, sample peak", -14, -20, -3, 24, 24, false, false, 6.0, 3.0, false, false, "Peak warning"},
    {"tiny pull-back is silent", -14, -20, -6.995, 24, 24, true, true, 5.995, -1.0, false, false, ""},
    {"clamped and pulled back", -14, -30, -10, 12, 24, true, true, 9.0, -1.0, true, true,
     "Gain clamped，Gain pulled back to peak ceiling"},
    // The cut limit holds even when the peak then stays over the ceiling.
    {"cut limit beats ceiling", -18, -20, 10, 24, 3, true, true, -3.0, 7.0, false, true,
     "Gain pulled back to peak ceiling，True peak warning"},
};

} // namespace

TEST(PlanForTarget, WorkedExamples)
{
    LanguageScope english(UiLanguage::english);
    const GainCalculator calculator;
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        settings.maxGainUpDb = c.maxUp;
        settings.maxGainDownDb = c.maxDown;
        settings.enforcePeakCeiling = c.enforce;
        settings.useTruePeakForWarning = c.truePeakWarning;
        // For "pulled back", -14 - (-20) wants +6, which would lift the -3 peak to +3, so the gain
        // drops to +2 to land at -1. "Clamped and pulled back" first clamps +16 to 12, then the
        // resulting +2 peak pulls the gain to 9.
        const auto plan = calculator.planForTarget(measured(c.level, c.peak), settings, c.target);
        EXPECT_NEAR(plan.gainDb, c.expectGainDb, 1e-4);
        EXPECT_NEAR(plan.gainLinear, decibelsToGain(c.expectGainDb), 1e-5);
        EXPECT_NEAR(plan.predictedPeakDb, c.expectPeakDb, 1e-4);
        // In "tiny pull-back is silent" the gain still drops by 0.005 dB to reach -1, but
        // pulledBack stays false and no message is given. In "cut limit beats ceiling" the 3 dB
        // cut limit holds the gain at -3 and the peak at +7, so the plan is flagged as pulled back
        // and also warns.
        EXPECT_EQ(plan.clamped, c.clamped);
        EXPECT_EQ(plan.pulledBack, c.pulledBack);
        EXPECT_EQ(plan.message, c.message);
        // warning is set exactly when a message is present.
        EXPECT_EQ(plan.warning, std::string(c.message) != "");
    }
}

TEST(PlanForTarget, LoudnessLevelIsUsedForLufsMeasurements)
{
    const GainCalculator calculator;
    auto m = measured(-20.0, -12.0, true);
    m.rmsDb = -5.0; // must be ignored
    const auto plan = calculator.planForTarget(m, AppSettings{}, -23.0);
    // The -23 target minus the -20 loudness gives -3.
    EXPECT_NEAR(plan.gainDb, -3.0, 1e-4);
    EXPECT_FALSE(plan.warning);
}

TEST(PlanForTarget, ChineseTextsJoinedWithFullWidthComma)
{
    LanguageScope chinese(UiLanguage::chinese);
    AppSettings settings;
    settings.maxGainUpDb = 12;
    const auto plan = GainCalculator{}.planForTarget(measured(-30, -10), settings, -14);
    // Several messages are joined with a full-width comma in both languages.
    EXPECT_EQ(plan.message, "增益已限制，已按峰值上限回退增益");

    settings.enforcePeakCeiling = false;
    settings.useTruePeakForWarning = false;
    // With the ceiling off, the peak message depends on useTruePeakForWarning.
    EXPECT_EQ(GainCalculator{}.planForTarget(measured(-20, -3), settings, -14).message, "峰值警告");
    settings.useTruePeakForWarning = true;
    EXPECT_EQ(GainCalculator{}.planForTarget(measured(-20, -3), settings, -14).message, "真峰值警告");
}

TEST(PlanForTarget, InvalidMeasurementWarnsWithItsError)
{
    LevelMeasurement bad;
    bad.error = "Failed to read audio";
    for (const auto language : {UiLanguage::english, UiLanguage::chinese})
    {
        LanguageScope scope(language);
        const auto plan = GainCalculator{}.planForTarget(bad, AppSettings{}, -18);
        EXPECT_TRUE(plan.warning);
        // The measurement's own error text is passed through unchanged in either language; the
        // plan keeps unity gain and the -100 dB floor for the peak.
        EXPECT_EQ(plan.message, "Failed to read audio");
        EXPECT_EQ(plan.gainLinear, 1.0);
        EXPECT_EQ(plan.gainDb, 0.0);
        EXPECT_EQ(plan.predictedPeakDb, -100.0);
    }
    bad.error.clear();
    {
        LanguageScope english(UiLanguage::english);
        // With no error text, a localized fallback message is used.
        EXPECT_EQ(GainCalculator{}.planForTarget(bad, AppSettings{}, -18).message, "Invalid measurement");
    }
    LanguageScope chinese(UiLanguage::chinese);
    EXPECT_EQ(GainCalculator{}.planForTarget(bad, AppSettings{}, -18).message, "测量无效");
}

TEST(PlanForTarget, SilentPeakGivesNoPeakOfItsOwn)
{
    // A valid level with no peak at all (peak 0) cannot be pulled back and predicts -100 dB.
    auto m = measured(-30, -100);
    m.peak = 0.0;
    const auto plan = GainCalculator{}.planForTarget(m, AppSettings{}, -18);
    // Target -18 minus level -30 gives +12, and with no peak there is nothing to pull back.
    EXPECT_NEAR(plan.gainDb, 12.0, 1e-4);
    EXPECT_EQ(plan.predictedPeakDb, -100.0);
    EXPECT_FALSE(plan.warning);
}

TEST(WritePlanToEntry, StoresPlanAndInvalidatesResults)
{
    LanguageScope english(UiLanguage::english);
    FileEntry entry;
    entry.status = EntryStatus::done;
    entry.processed.valid = true;
    entry.processed.message = "old";
    entry.exported.valid = true;
    entry.exported.levelDb = -18;
    entry.outputPath = "/out/a.wav";

    GainPlan plan;
    plan.gainDb = 4.5;
    plan.predictedPeakDb = -3.25;
    // Writing a plan returns the entry to analyzed and clears the processed and exported results
    // and the output path, which no longer match the new gain.
    writePlanToEntry(entry, plan, "-18.0 RMS");
    EXPECT_EQ(entry.status, EntryStatus::analyzed);
    EXPECT_EQ(entry.appliedGainDb, 4.5);
    EXPECT_EQ(entry.predictedPeakDb, -3.25);
    EXPECT_EQ(entry.targetLabel, "-18.0 RMS");
    EXPECT_FALSE(entry.processed.valid);
    EXPECT_EQ(entry.processed.message, "");
    EXPECT_FALSE(entry.exported.valid);
    EXPECT_EQ(entry.exported.levelDb, -100.0);
    EXPECT_EQ(entry.outputPath, "");
    EXPECT_EQ(entry.statusMessage, "");

    plan.warning = true;
    plan.message = "Gain clamped";
    writePlanToEntry(entry, plan, "-18.0 RMS");
    // A plan warning turns the entry status into a warning and copies the plan's message.
    EXPECT_EQ(entry.status, EntryStatus::warning);
    EXPECT_EQ(entry.statusMessage, "Gain clamped");
}

TEST(WritePlanToEntry, UngatedLoudnessNoteFollowsPlanTexts)
{
    FileEntry entry;
    entry.measuredLufsApproximate = true;
    GainPlan plan;
    plan.warning = true;
    plan.message = "Gain clamped";
    {
        LanguageScope english(UiLanguage::english);
        writePlanToEntry(entry, plan, "-23.0 LUFS");
        // The approximate-loudness note is appended after any plan message, using the full-width
        // comma.
        EXPECT_EQ(entry.statusMessage, "Gain clamped，Under 400 ms, ungated");
        writePlanToEntry(entry, GainPlan{}, "-23.0 LUFS");
        EXPECT_EQ(entry.statusMessage, "Under 400 ms, ungated");
        // The note on its own does not turn the status into a warning.
        EXPECT_EQ(entry.status, EntryStatus::analyzed);
    }
    LanguageScope chinese(UiLanguage::chinese);
    writePlanToEntry(entry, GainPlan{}, "-23.0 LUFS");
    EXPECT_EQ(entry.statusMessage, "短于 400 ms，未门限");
}
