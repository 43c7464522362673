/*
 * Tests plain model records and helpers: AppSettings target labels, built-in target checks, level
 * normalisation and the detent slot rule, FileEntry defaults and copying, status names, and the
 * decibel conversions that use -100 dB to mean no level.
 */
#include "model/AppSettings.h"
#include "model/Decibels.h"
#include "model/FileEntry.h"
#include "model/Language.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quorvale;

TEST(AppSettings, DefaultTargetLabelsFollowTheMode)
{
    AppSettings s;
    // The label shows one decimal place and the unit of the current mode.
    EXPECT_EQ(s.targetLabel(), "-18.0 RMS");
    s.targetMode = TargetLevelMode::lufs;
    EXPECT_EQ(s.targetLabel(), "-23.0 LUFS");
    s.targetLufs = -14.5f;
    EXPECT_EQ(s.targetLabel(), "-14.5 LUFS");
}

TEST(AppSettings, BuiltinTargetsAreMatchedStrictlyWithinAThousandth)
{
    // -18.0005 is within 0.001 of the built-in -18 and matches, while -18.002 does not. Built-ins
    // differ by mode: -12 is an RMS target only, and -27 a LUFS one.
    EXPECT_TRUE(AppSettings::isBuiltinTarget(-18.0005f, TargetLevelMode::rms));
    EXPECT_FALSE(AppSettings::isBuiltinTarget(-18.002f, TargetLevelMode::rms));
    EXPECT_FALSE(AppSettings::isBuiltinTarget(-12.0f, TargetLevelMode::lufs));
    EXPECT_TRUE(AppSettings::isBuiltinTarget(-12.0f, TargetLevelMode::rms));
    EXPECT_TRUE(AppSettings::isBuiltinTarget(-27.0f, TargetLevelMode::lufs));
    EXPECT_FALSE(AppSettings::isBuiltinTarget(-27.0f, TargetLevelMode::rms));
}

TEST(AppSettings, LevelNormalisationRoundsToHalfDecibelsWithinRange)
{
    struct Case
    {
        float in;
        float out;
    };
    // Levels round to the nearest 0.5 dB, and halfway values go to an even count of half steps:
    // -18.25 (-36.5 halves) gives -18.0 and -18.75 (-37.5 halves) gives -19.0. Results are clamped
    // to -60..0.
    const Case cases[] = {{-14.3f, -14.5f}, {-18.25f, -18.0f}, {-18.75f, -19.0f}, {5.0f, 0.0f},
                          {-75.0f, -60.0f}, {-0.2f, 0.0f},     {-60.0f, -60.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(normaliseLevel(c.in), c.out) << c.in;
    // Values that are not a number or are infinite fall back to the default -18.
    EXPECT_EQ(normaliseLevel(std::numeric_limits<float>::quiet_NaN()), -18.0f);
    EXPECT_EQ(normaliseLevel(std::numeric_limits<float>::infinity()), -18.0f);
    EXPECT_FALSE(std::signbit(normaliseLevel(-0.2f))) << "a rounded -0 must not print as -0.0";
}

TEST(AppSettings, DetentRuleWritesTheModesTargetSlotOnlyWhenAbsent)
{
    AppSettings s;
    // The mode's own slot is the third for RMS and the middle one for LUFS. So -21 lands third
    // among the RMS slots and -20 lands in the middle of the LUFS ones. -24, already among the
    // LUFS defaults, changes nothing.
    s.applyDetentRule(TargetLevelMode::rms, -21.0f);
    EXPECT_EQ(s.detentSlotsRms, (std::array<float, 3>{-23.0f, -20.0f, -21.0f}));
    s.applyDetentRule(TargetLevelMode::lufs, -24.0f);
    EXPECT_EQ(s.detentSlotsLufs, kDefaultDetentLufs);
    s.applyDetentRule(TargetLevelMode::lufs, -20.0f);
    EXPECT_EQ(s.detentSlotsLufs, (std::array<float, 3>{-24.0f, -20.0f, -18.0f}));
}

TEST(FileEntry, DefaultIsPendingWithNoLevels)
{
    const FileEntry e;
    EXPECT_EQ(e.status, EntryStatus::pending);
    EXPECT_EQ(e.measuredLevelDb, -100.0);
    EXPECT_EQ(e.measuredPeakDb, -100.0);
    EXPECT_EQ(e.predictedPeakDb, -100.0);
    EXPECT_EQ(e.groupLevelDb, -100.0);
    EXPECT_EQ(e.appliedGainDb, 0.0);
    EXPECT_EQ(e.userOffsetDb, 0.0);
    EXPECT_FALSE(e.excluded || e.measuredAsLufs || e.measuredLufsApproximate || e.isSilentTrack);
    EXPECT_FALSE(e.processed.valid || e.exported.valid);
    EXPECT_TRUE(e.relativePath.empty() && e.groupKey.empty() && e.statusMessage.empty() &&
                e.outputPath.empty());
    EXPECT_TRUE(e.waveformPeaks.empty());
}

TEST(FileEntry, CopiesOwnTheirWaveform)
{
    FileEntry a;
    a.waveformPeaks = {0.1f, 0.5f, 1.0f};
    // Changing the copy's peaks leaves the original's peaks alone.
    FileEntry b = a;
    b.waveformPeaks[1] = 0.9f;
    b.waveformPeaks.push_back(0.2f);
    EXPECT_EQ(a.waveformPeaks, (std::vector<float>{0.1f, 0.5f, 1.0f}));
}

TEST(EntryStatus, NamesIncludingOutOfRangeValues)
{
    EXPECT_EQ(entryStatusName(EntryStatus::analyzed), "analyzed");
    EXPECT_EQ(entryStatusName(EntryStatus::failed), "failed");
    EXPECT_EQ(entryStatusName(EntryStatus::pending), "pending");
    // Values outside the enum's range, 7 and -1, read as pending.
    EXPECT_EQ(entryStatusName(static_cast<EntryStatus>(7)), "pending");
    EXPECT_EQ(entryStatusName(static_cast<EntryStatus>(-1)), "pending");
}

TEST(Decibels, RuleUsesMinusHundredForNoLevel)
{
    EXPECT_DOUBLE_EQ(gainToDecibels(1.0), 0.0);
    // Zero, negative and tiny gains all give -100 dB. A gain of 1e-9 would be -180 dB and is
    // raised to -100.
    EXPECT_DOUBLE_EQ(gainToDecibels(0.0), -100.0);
    EXPECT_DOUBLE_EQ(gainToDecibels(-1.0), -100.0);
    EXPECT_DOUBLE_EQ(gainToDecibels(1e-9), -100.0);
    EXPECT_NEAR(gainToDecibels(0.5), -6.0206, 1e-4);
    // Any level at or below -100 dB gives a gain of exactly 0.
    EXPECT_DOUBLE_EQ(decibelsToGain(-100.0), 0.0);
    EXPECT_DOUBLE_EQ(decibelsToGain(-120.0), 0.0);
    EXPECT_NEAR(decibelsToGain(-6.0206), 0.5, 1e-5);
    EXPECT_EQ(decibelsToGainF(-100.0f), 0.0f);
    EXPECT_EQ(gainToDecibelsF(0.0f), -100.0f);
}
