#include "analysis/LoudnessProfile.h"

#include "analysis/LevelAnalyzer.h"
#include "analysis/LufsAnalyzer.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace quorvale
{
namespace
{
// The mean square that reads `lufs`.
double power(double lufs)
{
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

double lufsOf(double meanSquare)
{
    return -0.691 + 10.0 * std::log10(meanSquare);
}

// `count` sub-blocks at `lufs` after `before`.
std::vector<double> then(std::vector<double> before, std::size_t count, double lufs)
{
    before.insert(before.end(), count, power(lufs));
    return before;
}

TEST(LoudnessProfile, EachValueNeedsAudioAsLongAsItsWindow)
{
    struct Case
    {
        std::size_t subBlocks;
        bool momentary;
        bool shortTerm; // the range and the short-term maximum
    };
    const Case cases[] = {{0, false, false}, {3, false, false}, {4, true, false},
                          {29, true, false}, {30, true, true},  {31, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.subBlocks);
        const auto p = loudnessProfile(then({}, c.subBlocks, -23.0));
        EXPECT_EQ(p.maxMomentaryLufs.has_value(), c.momentary);
        EXPECT_EQ(p.maxShortTermLufs.has_value(), c.shortTerm);
        EXPECT_EQ(p.loudnessRange.has_value(), c.shortTerm);
        if (c.momentary)
        {
            EXPECT_NEAR(*p.maxMomentaryLufs, -23.0, 1e-9);
        }
        if (c.shortTerm)
        {
            EXPECT_NEAR(*p.maxShortTermLufs, -23.0, 1e-9);
            EXPECT_NEAR(*p.loudnessRange, 0.0, 1e-9); // a steady level has no range
        }
    }
}

TEST(LoudnessProfile, MaximaAverageOverFourAndThirtySubBlocks)
{
    // One loud sub-block in a quiet bed: the loudest momentary window holds it with three quiet
    // ones, the loudest short-term window with twenty-nine.
    auto powers = then(then(then({}, 20, -40.0), 1, -10.0), 40, -40.0);
    const auto p = loudnessProfile(powers);
    ASSERT_TRUE(p.maxMomentaryLufs && p.maxShortTermLufs);
    EXPECT_NEAR(*p.maxMomentaryLufs, lufsOf((power(-10) + 3 * power(-40)) / 4), 1e-9);
    EXPECT_NEAR(*p.maxShortTermLufs, lufsOf((power(-10) + 29 * power(-40)) / 30), 1e-9);
}

TEST(LoudnessProfile, RangeIsTheSpreadBetweenTheTenthAndNinetyFifthPercentiles)
{
    struct Case
    {
        const char* name;
        std::vector<double> powers;
        std::optional<double> range;
    };
    const Case cases[] = {
        // Short-term windows start at whole seconds: 8 at each level and 2 across the change, so the
        // 10th percentile lies among the quiet ones, the 95th among the loud.
        {"two levels 10 LU apart", then(then({}, 100, -20.0), 100, -30.0), 10.0},
        {"the same, quiet first", then(then({}, 100, -30.0), 100, -20.0), 10.0},
        // 15 LU down stays above the relative gate (20 LU below the mean power) ...
        {"a passage 15 LU down counts", then(then({}, 300, -20.0), 100, -35.0), 15.0},
        // ... 25 LU down does not, and only the 2 windows across the change remain below the 28 loud
        // ones: fewer than a tenth.
        {"a passage 25 LU down is gated out", then(then({}, 300, -20.0), 100, -45.0), 0.0},
        {"below -70 LUFS nothing is ranged", then({}, 60, -72.0), std::nullopt},
        {"digital silence", then({}, 60, -200.0), std::nullopt},
        // Windows that reach into the silence around a steady passage count with the share of it
        // they hold: 12 remain (two each at 1/3 and 2/3, eight whole), the second lowest at 1/3.
        {"silence around a steady passage", then(then(then({}, 50, -200.0), 100, -18.0), 50, -200.0),
         10.0 * std::log10(3.0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto p = loudnessProfile(c.powers);
        ASSERT_EQ(p.loudnessRange.has_value(), c.range.has_value());
        if (c.range)
        {
            EXPECT_NEAR(*p.loudnessRange, *c.range, 1e-9);
        }
    }
}

TEST(LoudnessProfile, TheMeterFillsItWithAGatedResultOnly)
{
    const auto a = [](double db)
    {
        return std::pow(10.0, db / 20.0);
    };
    const auto measure = [](const testing::Channels& ch)
    {
        LufsAnalyzer::Stream s;
        s.prepare(static_cast<int>(ch.size()), 48000);
        std::vector<const float*> p;
        for (const auto& c : ch)
            p.push_back(c.data());
        s.push(p.data(), static_cast<int>(p.size()), static_cast<int>(ch[0].size()));
        return s.finish();
    };
    // Two tones 10 dB apart, ten seconds each.
    const auto sections = measure(testing::concat(testing::sine(2, 48000, 10, 1000, a(-20)),
                                                  testing::sine(2, 48000, 10, 1000, a(-30))));
    ASSERT_TRUE(sections.ok);
    ASSERT_TRUE(sections.profile.loudnessRange);
    EXPECT_NEAR(*sections.profile.loudnessRange, 10.0, 0.01);
    EXPECT_NEAR(*sections.profile.maxMomentaryLufs, *sections.profile.maxShortTermLufs, 0.01);
    // The loud half alone decides both maxima.
    const auto loudHalf = measure(testing::sine(2, 48000, 10, 1000, a(-20)));
    EXPECT_NEAR(*sections.profile.maxShortTermLufs, loudHalf.lufs, 0.01);

    const auto shortTone = measure(testing::sine(2, 48000, 0.3, 1000, a(-20)));
    ASSERT_TRUE(shortTone.ok && shortTone.ungated);
    EXPECT_FALSE(shortTone.profile.maxMomentaryLufs || shortTone.profile.maxShortTermLufs ||
                 shortTone.profile.loudnessRange);

    const auto silence = measure(testing::silence(2, 48000, 5));
    ASSERT_FALSE(silence.ok);
    EXPECT_FALSE(silence.profile.maxMomentaryLufs || silence.profile.loudnessRange);
}

TEST(LoudnessProfile, MeasurementsCarryItInLoudnessModeOnly)
{
    testing::TempDir dir;
    audio::AudioFormatRegistry registry;
    const LevelAnalyzer analyzer(registry);
    const auto a = std::pow(10.0, -20.0 / 20.0);
    struct Case
    {
        const char* name;
        double seconds;
        TargetLevelMode mode;
        bool momentary;
        bool shortTerm;
    };
    const Case cases[] = {
        {"loudness, 4 s", 4.0, TargetLevelMode::lufs, true, true},
        {"loudness, 2 s", 2.0, TargetLevelMode::lufs, true, false},
        {"loudness, 0.3 s (ungated)", 0.3, TargetLevelMode::lufs, false, false},
        {"RMS, 4 s", 4.0, TargetLevelMode::rms, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = dir / "tone.wav";
        testing::writeAudio(file, testing::sine(2, 48000, c.seconds, 1000, a), 48000,
                            SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        LevelMeasureOptions o;
        o.mode = c.mode;
        const auto m = analyzer.measure(file, o);
        ASSERT_TRUE(m.valid) << m.error;
        EXPECT_EQ(m.maxMomentaryLufs.has_value(), c.momentary);
        EXPECT_EQ(m.maxShortTermLufs.has_value(), c.shortTerm);
        EXPECT_EQ(m.loudnessRange.has_value(), c.shortTerm);
        if (c.momentary)
        {
            EXPECT_NEAR(*m.maxMomentaryLufs, m.lufs, 0.01); // a steady tone
        }
        if (c.shortTerm)
        {
            EXPECT_NEAR(*m.loudnessRange, 0.0, 0.01);
        }
    }
}

} // namespace
} // namespace quorvale
