/*
 * Checks dual-mono detection at two levels: DualMonoDetector fed raw channel pointers in pieces,
 * and LevelAnalyzer::measure on written files, where the flag appears only for exactly two
 * matching channels and only when the options ask for it. In these cases a largest channel
 * difference just under -90 dBFS counts as matching and one just over does not. Silence, nothing
 * fed and near-empty channels are not dual mono. Asking for detection must leave every other
 * figure of the measurement unchanged.
 */
#include "analysis/DualMonoDetector.h"
#include "analysis/LevelAnalyzer.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace quorvale
{
namespace
{
using testing::Channels;

// dBFS to linear amplitude: -90.1 gives about 3.13e-5.
float linear(double db)
{
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

TEST(DualMonoDetector, OneDifferingFrameAnywhereDecides)
{
    // Every position of a 41-frame signal fed in two pieces, so the differing frame lands in the
    // vector body and in the remainder of either piece.
    for (int at = 0; at < 41; ++at)
    {
        // One value on each side of the -90 dBFS limit, so the expected flag flips between them.
        for (const double db : {-90.1, -89.9})
        {
            SCOPED_TRACE(::testing::Message() << "frame " << at << ", " << db << " dBFS");
            std::vector<float> left(41);
            for (int i = 0; i < 41; ++i)
                left[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.3f * static_cast<float>(i));
            auto right = left;
            right[static_cast<std::size_t>(at)] += linear(db);
            DualMonoDetector d;
            // 13 + 28 = 41 frames, and the second push continues from frame 13, so every position
            // of `at` falls in one of the two calls.
            d.push(left.data(), right.data(), 13);
            d.push(left.data() + 13, right.data() + 13, 28);
            EXPECT_EQ(d.isDualMono(0.5), db < -90.0);
            // largestDifference is linear; converted back to dB it must match the added offset
            // within 0.01 dB, so the detector keeps the size of the worst frame and not only a yes
            // or no.
            EXPECT_NEAR(20 * std::log10(d.largestDifference()), db, 0.01);
        }
    }
}

TEST(DualMonoDetector, NothingFedOrNothingAboveTheToleranceIsNotDualMono)
{
    DualMonoDetector none;
    // A zero-frame push with null pointers must be accepted and leaves the detector answering no.
    none.push(nullptr, nullptr, 0);
    EXPECT_FALSE(none.isDualMono(0.0));
    const std::vector<float> faint(100, linear(-95.0));
    DualMonoDetector quiet;
    quiet.push(faint.data(), faint.data(), 100);
    // With both channels equal at -95 dBFS, a tolerance of -89 dBFS gives dual mono and one of -95
    // dBFS does not.
    EXPECT_TRUE(quiet.isDualMono(linear(-89.0)));
    EXPECT_FALSE(quiet.isDualMono(linear(-95.0))); // the channels match only because they are nearly empty
}

class DualMonoFiles : public ::testing::Test
{
protected:
    LevelMeasurement measure(const Channels& ch, int format, TargetLevelMode mode = TargetLevelMode::lufs,
                             bool detect = true)
    {
        // Each call overwrites the same f.wav at 48 kHz and also measures true peak.
        const auto file = dir / "f.wav";
        testing::writeAudio(file, ch, 48000, format);
        LevelMeasureOptions o;
        o.mode = mode;
        o.measureTruePeak = true;
        o.detectDualMono = detect;
        return analyzer.measure(file, o);
    }

    testing::TempDir dir;
    audio::AudioFormatRegistry registry;
    LevelAnalyzer analyzer{registry};
};

// `programme` with the right channel moved by `offset` at one frame.
Channels withDifference(Channels ch, std::size_t frame, float offset)
{
    // ch is a copy, so the caller's signal is left as it was; frame must lie within channel 1.
    ch[1][frame] += offset;
    return ch;
}

TEST_F(DualMonoFiles, StereoFilesWhoseChannelsMatchWithinMinus90DbfsAreFlagged)
{
    constexpr int kFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    constexpr int kPcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const float step16 = 1.0f / 32768.0f; // one 16-bit step: -90.3 dBFS
    // Two seconds of noise at -12 dBFS peak, the same in both channels; more than one read block,
    // and a differing frame near the end.
    const auto same = [](int channels)
    {
        auto ch = testing::noise(1, 48000, 2.0, 0.25, 7);
        // Every channel is a copy of one noise channel, so the channel count is the only thing
        // that varies between same(2), same(3) and same(6).
        return Channels(static_cast<std::size_t>(channels), ch[0]);
    };
    // The last frame of 2 s at 48 kHz, which is 96,000 frames.
    const std::size_t late = 95'999;
    struct Case
    {
        const char* name;
        Channels signal;
        int format;
        bool dualMono;
    };
    const Case cases[] = {
        {"identical, 16-bit", same(2), kPcm16, true},
        {"identical, float", same(2), kFloat, true},
        {"one frame 90.1 dB down", withDifference(same(2), late, linear(-90.1)), kFloat, true},
        {"one frame 89.9 dB down", withDifference(same(2), late, linear(-89.9)), kFloat, false},
        {"one frame 89.9 dB down, first frame", withDifference(same(2), 0, linear(-89.9)), kFloat, false},
        {"one 16-bit step apart", withDifference(same(2), late, step16), kPcm16, true},
        {"two 16-bit steps apart", withDifference(same(2), late, 2 * step16), kPcm16, false},
        {"real stereo", testing::noise(2, 48000, 2.0, 0.25, 8), kFloat, false},
        {"right channel silent", Channels{same(1)[0], std::vector<float>(96'000)}, kFloat, false},
        {"mono", same(1), kFloat, false},
        {"three identical channels", same(3), kFloat, false},
        {"six identical channels", same(6), kFloat, false},
        {"stereo digital silence", testing::silence(2, 48000, 2.0), kFloat, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case is checked in both LUFS and RMS mode, so the flag must not depend on the
        // target mode.
        EXPECT_EQ(measure(c.signal, c.format).dualMono, c.dualMono);
        EXPECT_EQ(measure(c.signal, c.format, TargetLevelMode::rms).dualMono, c.dualMono);
    }
}

TEST_F(DualMonoFiles, OnlyWhenAskedForAndTheMeasurementStaysAsItWas)
{
    auto ch = testing::noise(1, 48000, 4.0, 0.3, 9);
    const Channels stereo{ch[0], ch[0]};
    for (const auto mode : {TargetLevelMode::lufs, TargetLevelMode::rms})
    {
        const auto asked = measure(stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_24, mode, true);
        const auto plain = measure(stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_24, mode, false);
        ASSERT_TRUE(asked.valid && plain.valid);
        EXPECT_TRUE(asked.dualMono);
        EXPECT_FALSE(plain.dualMono);
        // These are exact equalities: turning detection on must not move any level figure.
        EXPECT_EQ(asked.lufs, plain.lufs);
        EXPECT_EQ(asked.rmsDb, plain.rmsDb);
        EXPECT_EQ(asked.peakDb, plain.peakDb);
        EXPECT_EQ(asked.samplePeakDb, plain.samplePeakDb);
        EXPECT_EQ(asked.loudnessRange, plain.loudnessRange);
    }
}

} // namespace
} // namespace quorvale
