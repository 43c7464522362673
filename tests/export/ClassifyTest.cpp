/*
 * Checks ExportReport::classify, which turns a LevelMeasurement and AppSettings into
 * ProcessedMetrics. A table of cases covers the tolerance window, the peak ceiling with and
 * without enforcement, and clipping. Each case is classified once per interface language, so the
 * message is checked in both languages while the flags come from the English pass. Two further
 * tests pin two rules: the target follows the measurement's own mode, and an invalid measurement
 * passes its error through with floor values.
 */
#include "export/ExportReport.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace quorvale;
using quorvale::testing::LanguageScope;

namespace
{

LevelMeasurement result(double level, double peakDb, bool asLufs, std::int64_t clipped = 0)
{
    LevelMeasurement m;
    m.valid = true;
    // The conditional lvalue writes the level into the field that matches the mode and leaves the
    // other field at its default.
    m.asLufs = asLufs;
    (asLufs ? m.lufs : m.rmsDb) = level;
    m.peakDb = peakDb;
    m.clippedSamples = clipped;
    return m;
}

struct ClassifyCase
{
    const char* name;
    LevelMeasurement measurement;
    bool enforce;
    bool within;
    bool over;
    bool clipped;
    const char* english;
    const char* chinese;
};

} // namespace

TEST(Classify, JudgesLevelPeakAndClipping)
{
    // With the default ceiling of -1, a peak of -0.96 is still accepted while -0.94 is over, so
    // the boundary lies between them. With enforcement off, the limit becomes 0 dB. In the last
    // case, -10 RMS against -18 gives +8.0 dB, and its three findings are joined with a full-width
    // comma.
    const ClassifyCase cases[] = {
        {"on target", result(-22.96, -6, true), true, true, false, false, "", ""},
        {"off target above", result(-21.7, -6, true), true, false, false, false, "Off target +1.3 dB",
         "偏离目标 +1.3 dB"},
        {"off target below", result(-19.0, -6, false), true, false, false, false, "Off target -1.0 dB",
         "偏离目标 -1.0 dB"},
        {"just inside the ceiling margin", result(-23, -0.96, true), true, true, false, false, "", ""},
        {"over the ceiling", result(-23, -0.94, true), true, true, true, false, "Peak over ceiling",
         "峰值超上限"},
        {"no ceiling: above 0 dB is over", result(-23, 0.2, true), false, true, true, false,
         "Peak over ceiling", "峰值超上限"},
        {"no ceiling: -0.5 dB is fine", result(-23, -0.5, true), false, true, false, false, "", ""},
        {"everything", result(-10, 0.0, false, 12), true, false, true, true,
         "Off target +8.0 dB，Peak over ceiling，Clipped", "偏离目标 +8.0 dB，峰值超上限，削波"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AppSettings settings; // RMS -18, LUFS -23, tolerance 0.5, ceiling -1
        settings.enforcePeakCeiling = c.enforce;
        ProcessedMetrics metrics;
        {
            LanguageScope english(UiLanguage::english);
            // metrics is assigned inside the English scope but checked after that scope ends,
            // because the flags must not depend on the language.
            metrics = ExportReport::classify(c.measurement, settings);
            EXPECT_EQ(metrics.message, c.english);
        }
        {
            LanguageScope chinese(UiLanguage::chinese);
            EXPECT_EQ(ExportReport::classify(c.measurement, settings).message, c.chinese);
        }
        EXPECT_TRUE(metrics.valid);
        EXPECT_EQ(metrics.withinTolerance, c.within);
        EXPECT_EQ(metrics.overCeiling, c.over);
        EXPECT_EQ(metrics.clipped, c.clipped);
        EXPECT_EQ(metrics.asLufs, c.measurement.asLufs);
        EXPECT_EQ(metrics.levelDb, c.measurement.levelDb());
        EXPECT_EQ(metrics.peakDb, c.measurement.peakDb);
    }
}

TEST(Classify, TargetFollowsTheMeasurementsModeNotTheSetting)
{
    AppSettings settings;
    settings.targetMode = TargetLevelMode::lufs;
    // The RMS reading of -18.2 is compared with the RMS target of -18 even though the setting asks
    // for LUFS. That gives -0.2 dB, inside the 0.5 tolerance.
    const auto metrics = ExportReport::classify(result(-18.2, -6, false), settings);
    EXPECT_NEAR(metrics.deviationDb, -0.2, 1e-9);
    EXPECT_TRUE(metrics.withinTolerance);
}

TEST(Classify, InvalidMeasurementCarriesItsError)
{
    LevelMeasurement m;
    m.error = "Failed to read audio";
    m.peakDb = -3;
    const auto metrics = ExportReport::classify(m, AppSettings{});
    EXPECT_FALSE(metrics.valid);
    EXPECT_EQ(metrics.message, "Failed to read audio");
    // An invalid measurement reports -100 for both level and peak, even though its peakDb was -3,
    // and raises no ceiling finding.
    EXPECT_EQ(metrics.levelDb, -100.0);
    EXPECT_EQ(metrics.peakDb, -100.0);
    EXPECT_FALSE(metrics.overCeiling);
}
