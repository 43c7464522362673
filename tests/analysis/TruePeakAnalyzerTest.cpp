/*
 * Checks the true-peak meter: its tap table, oversampling by rate, impulse and inter-sample
 * responses, invalid input, and exact agreement with PlainTruePeak and with the kernel's plain
 * path. measure() pushes fixed-size blocks, 4097 frames unless told otherwise, and returns
 * finish(). The bit-for-bit tests split the signal at random, including splits shorter than the
 * 12-tap filter, and compare results with sameBits, so signed zeros and NaN bit patterns count
 * too.
 */
#include "analysis/TruePeakAnalyzer.h"

#include "PlainMeters.h"
#include "analysis/TruePeakKernel.h"
#include "support/AudioFixtures.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>

namespace quorvale
{
namespace
{
using testing::Channels;

// Blocks of block frames each, the last trimmed to what remains.
TruePeakResult measure(const Channels& ch, double rate, int block = 4097)
{
    TruePeakAnalyzer::Stream s;
    s.prepare(static_cast<int>(ch.size()), rate);
    const int total = static_cast<int>(ch[0].size());
    for (int pos = 0; pos < total; pos += block)
    {
        std::vector<const float*> p;
        for (const auto& c : ch)
            p.push_back(c.data() + pos);
        s.push(p.data(), static_cast<int>(p.size()), std::min(block, total - pos));
    }
    return s.finish();
}

// Unlike ==, this treats two identical NaNs as equal and tells 0.0 from -0.0.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(TruePeakAnalyzer, PhasesAreThePublishedFilter)
{
    const auto& ph = TruePeakAnalyzer::phases();
    // The filter is four phases of twelve taps each.
    EXPECT_EQ(ph[0][0], 0.0017089843750);
    EXPECT_EQ(ph[0][1], 0.0109863281250);
    EXPECT_EQ(ph[0][6], 0.9721679687500);
    for (std::size_t k = 0; k < 12; ++k)
    {
        // Phase 3 is phase 0 reversed and phase 2 is phase 1 reversed.
        EXPECT_EQ(ph[3][k], ph[0][11 - k]);
        EXPECT_EQ(ph[2][k], ph[1][11 - k]);
    }
    for (const auto& phase : ph)
    {
        double dc = 0;
        for (double t : phase)
            dc += t;
        EXPECT_NEAR(dc, 1.0, 0.03); // each phase passes DC at about unity gain
    }
}

TEST(TruePeakAnalyzer, OversamplingByRate)
{
    // Below 96 kHz the factor is 4, from 96 kHz up to just below 192 kHz it is 2, and from 192 kHz
    // it is 1.
    EXPECT_EQ(TruePeakAnalyzer::oversamplingFor(44100), 4);
    EXPECT_EQ(TruePeakAnalyzer::oversamplingFor(95999), 4);
    EXPECT_EQ(TruePeakAnalyzer::oversamplingFor(96000), 2);
    EXPECT_EQ(TruePeakAnalyzer::oversamplingFor(191999), 2);
    EXPECT_EQ(TruePeakAnalyzer::oversamplingFor(192000), 1);
    EXPECT_EQ(TruePeakAnalyzer::oversamplingFor(384000), 1);
}

TEST(TruePeakAnalyzer, FullScaleImpulseReadsTheLargestTap)
{
    // A lone 1.0 sample meets each tap in turn, so the peak equals the largest tap, 0.97216796875,
    // or 20 * log10 of it, about -0.245 dB.
    Channels impulse(1, std::vector<float>(100, 0.0f));
    impulse[0][50] = 1.0f;
    const auto r = measure(impulse, 48000);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.truePeak, 0.9721679687500);
    EXPECT_NEAR(r.truePeakDb, -0.245, 0.001);
    // The impulse as the very last sample: only the flush brings it through the taps.
    Channels last(1, std::vector<float>(5, 0.0f));
    // Five samples, fewer than the twelve taps.
    last[0][4] = 1.0f;
    EXPECT_EQ(measure(last, 48000).truePeak, 0.9721679687500);
}

TEST(TruePeakAnalyzer, AtAndAbove192kHzTheTruePeakIsTheSamplePeak)
{
    // A 48 kHz sine sampled at 192 kHz with a 45 degree phase puts every sample at 0.9 * sin(45
    // degrees) in magnitude, about 0.636.
    const auto tone = testing::sine(2, 192000, 0.05, 48000, 0.9, std::numbers::pi / 4);
    TruePeakAnalyzer::Stream s;
    s.prepare(2, 192000);
    std::vector<const float*> p{tone[0].data(), tone[1].data()};
    s.push(p.data(), 2, static_cast<int>(tone[0].size()));
    const double samplePeak = s.samplePeak();
    const auto r = s.finish();
    EXPECT_EQ(r.truePeak, samplePeak);
    EXPECT_NEAR(samplePeak, 0.9 * std::sqrt(0.5), 1e-6);
}

// A full-scale sine at a quarter of the rate, 45 degrees off its peaks: every sample sits at
// -3.01 dBFS while the waveform between them reaches full scale.
TEST(TruePeakAnalyzer, QuarterRateSineAt45DegreesRevealsItsPeak)
{
    for (const double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        // At a quarter of the rate the samples land at 45, 135, 225 and 315 degrees, each at
        // sqrt(0.5) in magnitude, -3.01 dBFS; the interpolated peak reads about +0.08 dB.
        const auto tone = testing::sine(1, rate, 0.5, rate / 4, 1.0, std::numbers::pi / 4);
        TruePeakAnalyzer::Stream s;
        s.prepare(1, rate);
        const float* p = tone[0].data();
        s.push(&p, 1, static_cast<int>(tone[0].size()));
        EXPECT_NEAR(20 * std::log10(s.samplePeak()), -3.01, 0.01);
        const auto r = s.finish();
        EXPECT_NEAR(r.truePeakDb, 0.08, 0.02);
    }
}

TEST(TruePeakAnalyzer, InvalidRate)
{
    TruePeakAnalyzer::Stream s;
    s.prepare(2, 0.0);
    const auto r = s.finish();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Invalid sample rate");
    // An invalid rate also reports -100 dB.
    EXPECT_EQ(r.truePeakDb, -100.0);
    TruePeakAnalyzer::Stream none;
    // Zero channels gives the same failure message.
    none.prepare(0, 48000);
    EXPECT_EQ(none.finish().message, "Invalid sample rate");
}

// The stream runs an instruction-set clone chosen at load time and splits blocks into chunks;
// the result must still be the plain shift-and-sum of the definition, bit for bit, for every block
// size (including blocks shorter than the filter).
TEST(TruePeakAnalyzer, EqualsThePlainPerSampleComputationBitForBit)
{
    std::mt19937 rng(77);
    for (const double rate : {44100.0, 96000.0, 192000.0})
        for (const int channels : {1, 2, 5})
        {
            SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate));
            const auto signal =
                testing::noise(channels, rate, 0.4, 1.2, static_cast<std::uint32_t>(rate) + channels);
            TruePeakAnalyzer::Stream s;
            s.prepare(channels, rate);
            testing::PlainTruePeak plain(channels, rate);
            const int total = static_cast<int>(signal[0].size());
            for (int pos = 0; pos < total;)
            {
                // About one block in three is 1 to 13 frames, around the length of the 12-sample
                // history; the rest run up to 9000.
                const int n = std::min(total - pos, std::uniform_int_distribution<int>(1, 9000)(rng) % 3 == 0
                                                        ? std::uniform_int_distribution<int>(1, 13)(rng)
                                                        : std::uniform_int_distribution<int>(1, 9000)(rng));
                std::vector<const float*> p;
                for (const auto& c : signal)
                    p.push_back(c.data() + pos);
                s.push(p.data(), channels, n);
                plain.push(p, n);
                pos += n;
            }
            // Sample peaks are compared before finish, since finish flushes zeros through the
            // filter.
            EXPECT_TRUE(sameBits(s.samplePeak(), plain.samplePeak));
            // plain.finish flushes eleven zero frames, so its result covers the tail just as the
            // stream's does.
            const double expected = plain.finish();
            EXPECT_TRUE(sameBits(s.finish().truePeak, expected));
        }
}

TEST(TruePeakKernel, DispatchedPathEqualsPlainPathIncludingNaN)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-1.5, 1.5);
    const auto& ph = TruePeakAnalyzer::phases();
    std::vector<double> rows;
    // The four phases are flattened phase by phase into 48 consecutive doubles.
    for (const auto& p : ph)
        rows.insert(rows.end(), p.begin(), p.end());
    for (int round = 0; round < 200; ++round)
    {
        const int count = std::uniform_int_distribution<int>(1, 300)(rng);
        // Eleven samples more than count, as a 12-tap filter needs for count output positions.
        std::vector<double> samples(static_cast<std::size_t>(count + 11));
        for (auto& v : samples)
            v = dist(rng);
        // Every fifth round plants a NaN at a random index; both paths must give the same bits
        // anyway.
        if (round % 5 == 0)
            samples[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, count + 10)(rng))] =
                std::numeric_limits<double>::quiet_NaN();
        // Phase counts 4 and 2 match the oversampling factors that use interpolation.
        for (const int phaseCount : {4, 2})
        {
            const double fast = detail::truePeakOfBlock(samples.data(), count, rows.data(), phaseCount, 0.25);
            const double plain =
                detail::truePeakOfBlockPlain(samples.data(), count, rows.data(), phaseCount, 0.25);
            ASSERT_TRUE(sameBits(fast, plain)) << "round " << round << ": " << fast << " vs " << plain;
        }
    }
}

} // namespace
} // namespace quorvale
