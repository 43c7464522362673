/*
 * Checks the streaming loudness meter against fixed filter coefficients, reference signals, its
 * failure messages and a literal per-sample computation. Most tests build signals with the fixture
 * helpers, run them through feed(), which pushes blocks of random length so sub-blocks straddle
 * push boundaries, and then read finish(). The bit-for-bit test compares subBlockPowers() and
 * framesFed() with PlainLufs from PlainMeters.h, and the step test recounts the gating itself from
 * subBlockPowers(). Every Stream is prepared with a channel count and rate before anything is
 * pushed.
 */
#include "analysis/LufsAnalyzer.h"

#include "PlainMeters.h"
#include "support/AudioFixtures.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace quorvale
{
namespace
{
using testing::Channels;

// Gathers one read pointer per channel in the form PlainLufs::push takes; the pointers borrow from
// ch, which must outlive them.
std::vector<const float*> pointers(const Channels& ch)
{
    std::vector<const float*> p;
    for (const auto& c : ch)
        p.push_back(c.data());
    return p;
}

// Feeds the whole signal in blocks of varying size, as a reader would deliver it.
LufsAnalyzer::Stream feed(const Channels& ch, double rate, std::uint32_t seed = 1)
{
    LufsAnalyzer::Stream s;
    s.prepare(static_cast<int>(ch.size()), rate);
    std::mt19937 rng(seed);
    const int total = static_cast<int>(ch[0].size());
    // Block lengths come from a generator seeded with seed, so a given seed always reproduces the
    // same split; at 48 kHz a 4800-frame sub-block seldom ends exactly where a push ends.
    for (int pos = 0; pos < total;)
    {
        // The min trims the last block to what is left; n is at least 1 because pos < total.
        const int n = std::min(total - pos, std::uniform_int_distribution<int>(1, 70000)(rng));
        // Each channel pointer is offset by pos, so every push starts at the same frame on all
        // channels.
        std::vector<const float*> p;
        for (const auto& c : ch)
            p.push_back(c.data() + pos);
        s.push(p.data(), static_cast<int>(p.size()), n);
        pos += n;
    }
    // The stream is returned unfinished, so callers can call finish() or inspect subBlockPowers()
    // and framesFed().
    return s;
}

// Converts a level in dB to a linear amplitude, e.g. -20 dB gives 0.1.
double amplitudeDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// A 1 kHz sine whose peak sits at db dBFS, stereo at 48 kHz unless told otherwise.
Channels sineAt(double db, double seconds, int channels = 2, double rate = 48000)
{
    return testing::sine(channels, rate, seconds, 1000.0, amplitudeDb(db));
}

// Both biquads at 48 kHz are checked to 1e-12; the high-pass numerator 1, -2, 1 must match
// exactly.
TEST(LufsAnalyzer, CoefficientsAt48kHzMatchTheStandardTable)
{
    const auto s1 = LufsAnalyzer::preFilter(48000);
    EXPECT_NEAR(s1.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR(s1.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR(s1.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR(s1.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(s1.a2, 0.73248077421585, 1e-12);
    const auto s2 = LufsAnalyzer::highPass(48000);
    EXPECT_EQ(s2.b0, 1.0);
    EXPECT_EQ(s2.b1, -2.0);
    EXPECT_EQ(s2.b2, 1.0);
    EXPECT_NEAR(s2.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(s2.a2, 0.99007225036621, 1e-12);
}

TEST(LufsAnalyzer, SubBlockLengthRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(LufsAnalyzer::subBlockLength(48000), 4800);
    EXPECT_EQ(LufsAnalyzer::subBlockLength(44100), 4410);
    EXPECT_EQ(LufsAnalyzer::subBlockLength(11025), 1103);
    EXPECT_EQ(LufsAnalyzer::subBlockLength(8), 1);
    EXPECT_EQ(LufsAnalyzer::subBlockLength(1), 1);
    LufsAnalyzer::Stream s;
    s.prepare(1, 11025);
    EXPECT_EQ(s.subBlockFrames(), 1103);
}

// Segments are concatenated in order into one stereo signal.
struct Case
{
    const char* name;
    std::vector<std::pair<double, double>> segments; // (dBFS of a 1 kHz stereo sine, seconds)
    double expected;
};

// EBU Tech 3341 style cases and the two-level step: each integrates to its expected value.
TEST(LufsAnalyzer, ReferenceSignalsIntegrateToTheirExpectedLoudness)
{
    // The -72 segments fall under the -70 absolute gate; with 60 s at -23 and 20 s at -36 the mean
    // power reads about -24.2, so the relative threshold is near -34.2 and the -36 segments drop
    // out, leaving -23.
    const Case cases[] = {
        {"sine -23", {{-23, 20}}, -23.0},
        {"sine -33", {{-33, 20}}, -33.0},
        {"-36/-23/-36", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
        {"-72/-36/-23/-36/-72", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        // Two empty channels, so the first concat has something to append to.
        Channels signal(2);
        for (const auto& [db, seconds] : tc.segments)
            signal = testing::concat(signal, sineAt(db, seconds));
        const auto r = feed(signal, 48000).finish();
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_FALSE(r.ungated);
        EXPECT_NEAR(r.lufs, tc.expected, 0.1);
    }
}

// 10 s at -20 LUFS then 10 s at -40 LUFS: the absolutely gated loudness is about -22.97, the
// relative threshold about -32.97, and the 97 loud blocks plus the 3 across the change pass it.
TEST(LufsAnalyzer, TwentyFortyStepIntegratesToAboutMinus20_06)
{
    // A 1 kHz sine at -20 dBFS on both channels measures -20 LUFS within a few hundredths.
    const auto loud = sineAt(-20, 10);
    // The loud half is measured alone so the step result can be judged relative to it, cancelling
    // the sine's small offset from -20.
    const double loudLufs = feed(loud, 48000).finish().lufs;
    const auto quiet = sineAt(-20 - 20, 10);
    const auto s = feed(testing::concat(loud, quiet), 48000);
    const auto r = s.finish();
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.lufs - loudLufs, -0.06, 0.01);
    EXPECT_NEAR(r.lufs, -20.06, 0.05);

    // The gating arithmetic, recounted from the sub-block powers.
    const auto& p = s.subBlockPowers();
    // 20 s at 48 kHz gives 200 sub-blocks of 4800 frames.
    ASSERT_EQ(p.size(), 200u);
    int aboveAbsolute = 0;
    double sum = 0;
    // Each j starts a 400 ms window of four consecutive sub-blocks, stepping 100 ms: 197 windows
    // in all.
    for (std::size_t j = 0; j + 3 < p.size(); ++j)
    {
        const double z = (p[j] + p[j + 1] + p[j + 2] + p[j + 3]) * 0.25;
        // The absolute gate at -70 LUFS, applied to the window's mean power.
        if (-0.691 + 10 * std::log10(z) > -70)
        {
            ++aboveAbsolute;
            sum += z;
        }
    }
    // The absolute-gated loudness is the mean power of the surviving windows, converted back to
    // LUFS.
    const double absolute = -0.691 + 10 * std::log10(sum / aboveAbsolute);
    EXPECT_NEAR(absolute - loudLufs, -2.97, 0.02);
    int aboveRelative = 0;
    for (std::size_t j = 0; j + 3 < p.size(); ++j)
    {
        const double z = (p[j] + p[j + 1] + p[j + 2] + p[j + 3]) * 0.25;
        // The relative threshold lies 10 LU below the absolute-gated loudness; the 97 windows
        // wholly inside the -40 part fall under it.
        aboveRelative += -0.691 + 10 * std::log10(z) > absolute - 10 ? 1 : 0;
    }
    EXPECT_EQ(aboveRelative, 100);
}

TEST(LufsAnalyzer, ShortAudioGetsUngatedLoudnessWithTheNote)
{
    // 0.3 s is 14400 frames at 48 kHz, less than one 19200-frame window, so no gated block exists
    // and finish reports the ungated loudness with a note.
    const auto r = feed(sineAt(-20, 0.3), 48000).finish();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.ungated);
    EXPECT_EQ(r.message, "Audio shorter than 400 ms; ungated loudness");
    EXPECT_NEAR(r.lufs, -20.0, 0.15);
}

TEST(LufsAnalyzer, FailureTexts)
{
    LufsAnalyzer::Stream unprepared;
    // A rate of 0 makes finish fail with this message even though prepare accepted it.
    unprepared.prepare(2, 0.0);
    EXPECT_EQ(unprepared.finish().message, "Invalid sample rate");
    EXPECT_FALSE(unprepared.finish().ok);

    LufsAnalyzer::Stream empty;
    empty.prepare(2, 48000);
    // Prepared correctly but nothing pushed.
    EXPECT_EQ(empty.finish().message, "Empty audio buffer");

    const auto silence = feed(testing::silence(2, 48000, 1.0), 48000).finish();
    EXPECT_FALSE(silence.ok);
    // Silence reports -100 alongside the failure.
    EXPECT_EQ(silence.lufs, -100.0);
    EXPECT_EQ(silence.message, "No audio above LUFS absolute gate (-70 LKFS)");

    // Short and below the gate.
    EXPECT_EQ(feed(sineAt(-80, 0.2), 48000).finish().message, "No audio above LUFS absolute gate (-70 LKFS)");
}

TEST(LufsAnalyzer, FinishingTwiceGivesTheSameResult)
{
    // s is const, so finish is called twice on the same untouched stream.
    const auto s = feed(testing::noise(2, 44100, 3.0, 0.3, 4), 44100);
    const auto a = s.finish();
    const auto b = s.finish();
    EXPECT_EQ(a.lufs, b.lufs);
    EXPECT_EQ(a.ok, b.ok);
}

TEST(LufsAnalyzer, SilentRightChannelMeasuresThreeLuLower)
{
    auto both = testing::noise(2, 48000, 5.0, 0.3, 9);
    // Copying the left channel makes both sides identical; zeroing one then halves the power, 10 *
    // log10(2) = 3.01 LU.
    both[1] = both[0];
    auto left = both;
    std::fill(left[1].begin(), left[1].end(), 0.0f);
    const double full = feed(both, 48000).finish().lufs;
    const double half = feed(left, 48000).finish().lufs;
    EXPECT_NEAR(full - half, 3.01, 0.02);
}

TEST(LufsAnalyzer, SixChannelWeightsSkipTheLfeAndLiftTheSurrounds)
{
    // A mono -30 dBFS tone, placed in one channel at a time.
    const auto tone = sineAt(-30, 5, 1)[0];
    auto only = [&](int channel)
    {
        Channels ch(6, std::vector<float>(tone.size(), 0.0f));
        ch[static_cast<std::size_t>(channel)] = tone;
        return feed(ch, 48000).finish();
    };
    const auto front = only(0);
    ASSERT_TRUE(front.ok);
    // Channel 3 alone never passes the absolute gate, so its weight is zero in a six-channel
    // layout.
    EXPECT_EQ(only(3).message, "No audio above LUFS absolute gate (-70 LKFS)");
    // Channel 4 carries weight 1.41, lifting the reading by 10 * log10(1.41), about 1.49 LU.
    EXPECT_NEAR(only(4).lufs - front.lufs, 10 * std::log10(1.41), 1e-9);
    EXPECT_NEAR(only(2).lufs, front.lufs, 1e-9);
    // Five channels: plain weights, no channel is skipped.
    Channels five(5, std::vector<float>(tone.size(), 0.0f));
    five[3] = tone;
    // With five channels, index 3 is weighted like the front.
    EXPECT_NEAR(feed(five, 48000).finish().lufs, front.lufs, 1e-9);
}

TEST(LufsAnalyzer, IgnoresBlocksWithFewerChannelsThanTheStream)
{
    LufsAnalyzer::Stream s;
    s.prepare(2, 48000);
    const auto mono = testing::noise(1, 48000, 1.0, 0.5);
    const float* p = mono[0].data();
    // A one-channel block pushed into a two-channel stream is dropped whole: no frames are
    // counted.
    s.push(&p, 1, static_cast<int>(mono[0].size()));
    EXPECT_EQ(s.framesFed(), 0);
    EXPECT_EQ(s.finish().message, "Empty audio buffer");
}

// The stream keeps its filter state in registers and runs channels side by side; it must still
// produce the plain per-sample arithmetic, bit for bit, for every channel count and block split.
TEST(LufsAnalyzer, EqualsThePlainPerSampleComputationBitForBit)
{
    // 11025 Hz gives 1103-frame sub-blocks that never divide the block lengths evenly.
    for (const int channels : {1, 2, 3, 6})
        for (const double rate : {44100.0, 48000.0, 11025.0})
        {
            SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate));
            auto signal =
                testing::noise(channels, rate, 2.345, 0.8, static_cast<std::uint32_t>(channels * 7 + 1));
            // A value this small drives the filter state toward subnormal numbers, where any
            // difference in handling would show up in the bit comparison.
            signal[0][100] = 1e-30f; // denormal territory in the filter state
            const auto stream = feed(signal, rate, static_cast<std::uint32_t>(channels));
            testing::PlainLufs plain(channels, rate);
            plain.push(pointers(signal), static_cast<int>(signal[0].size()));
            ASSERT_EQ(stream.subBlockPowers().size(), plain.powers.size());
            // memcmp compares exact bit patterns, so no tolerance hides a change in arithmetic
            // order.
            EXPECT_EQ(std::memcmp(stream.subBlockPowers().data(), plain.powers.data(),
                                  plain.powers.size() * sizeof(double)),
                      0);
            EXPECT_EQ(stream.framesFed(), plain.totalFrames);
            // The ungated path reads the total energy: compare it through a short stream too.
            const auto shortSignal = testing::noise(channels, rate, 0.25, 0.8, 3);
            const auto shortStream = feed(shortSignal, rate, 5);
            testing::PlainLufs shortPlain(channels, rate);
            shortPlain.push(pointers(shortSignal), static_cast<int>(shortSignal[0].size()));
            // Mean weighted energy per frame, compared with exact equality after conversion to
            // LUFS.
            const double z = shortPlain.totalEnergy / static_cast<double>(shortPlain.totalFrames);
            EXPECT_EQ(shortStream.finish().lufs, -0.691 + 10.0 * std::log10(z));
        }
}

} // namespace
} // namespace quorvale
