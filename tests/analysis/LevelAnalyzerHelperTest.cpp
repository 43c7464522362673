// With a hardware thread to spare, the meters run on a helper thread. The measurement must be the
// same, bit for bit, with or without it, and when the helper is let go in the middle of a file.
#include "ExternalEncoders.h"
#include "analysis/LevelAnalyzer.h"
#include "audio/HelperThread.h"
#include "support/AudioFixtures.h"
#include "support/SpareThreads.h"
#include "support/TempDir.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sndfile.h>
#include <thread>
#include <vector>

namespace quorvale
{
namespace
{

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSame(const LevelMeasurement& a, const LevelMeasurement& b)
{
    EXPECT_TRUE(sameBits(a.rms, b.rms));
    EXPECT_TRUE(sameBits(a.rmsDb, b.rmsDb));
    EXPECT_TRUE(sameBits(a.lufs, b.lufs)) << a.lufs << " vs " << b.lufs;
    EXPECT_TRUE(sameBits(a.peak, b.peak)) << a.peak << " vs " << b.peak;
    EXPECT_TRUE(sameBits(a.peakDb, b.peakDb));
    EXPECT_TRUE(sameBits(a.samplePeakDb, b.samplePeakDb));
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.asLufs, b.asLufs);
    EXPECT_EQ(a.lufsApproximate, b.lufsApproximate);
    EXPECT_EQ(a.silent, b.silent);
    EXPECT_EQ(a.clippedSamples, b.clippedSamples);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.waveform, b.waveform);
}

class LevelAnalyzerHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::thread::hardware_concurrency() < 2)
            GTEST_SKIP() << "no hardware thread to spare for a helper";
        // 5.5 s of stereo: several 65536-frame blocks, the last one short; a loud passage late on.
        auto signal =
            testing::concat(testing::noise(2, 48000, 3.0, 0.2, 7), testing::sine(2, 48000, 0.5, 997, 0.9));
        signal = testing::concat(signal, testing::noise(2, 48000, 2.0, 0.05, 8));
        file = dir / "programme.wav";
        testing::writeAudio(file, signal, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }

    static std::vector<LevelMeasureOptions> optionSets()
    {
        std::vector<LevelMeasureOptions> sets;
        for (const auto mode : {TargetLevelMode::lufs, TargetLevelMode::rms})
            for (const bool truePeak : {true, false})
                for (const double gain : {1.0, 2.5})
                {
                    LevelMeasureOptions o;
                    o.mode = mode;
                    o.measureTruePeak = truePeak;
                    o.gain = gain;
                    o.clipToFullScale = gain != 1.0;
                    o.computeWaveform = true;
                    sets.push_back(o);
                }
        return sets;
    }

    testing::TempDir dir;
    std::filesystem::path file;
    audio::AudioFormatRegistry registry;
    LevelAnalyzer analyzer{registry};
};

TEST_F(LevelAnalyzerHelperTest, SameMeasurementWithAndWithoutAHelper)
{
    for (const auto& options : optionSets())
    {
        SCOPED_TRACE(std::string(options.mode == TargetLevelMode::lufs ? "LUFS" : "RMS") +
                     (options.measureTruePeak ? ", true peak" : "") + ", gain " +
                     std::to_string(options.gain));
        LevelMeasurement alone;
        {
            const testing::NoSpareThreads full;
            alone = analyzer.measure(file, options);
        }
        ASSERT_EQ(audio::FileWorkScope::busyHelpers(), 0);
        const auto helped = analyzer.measure(file, options);
        expectSame(helped, alone);
        EXPECT_TRUE(helped.valid);
    }
}

// Other file work starting and stopping meanwhile makes a measurement give up its helper at some
// block (or never get one); every outcome must be the same.
TEST_F(LevelAnalyzerHelperTest, LettingTheHelperGoMidFileChangesNothing)
{
    LevelMeasureOptions options;
    options.mode = TargetLevelMode::lufs;
    options.measureTruePeak = true;
    options.computeWaveform = true;
    LevelMeasurement reference;
    {
        const testing::NoSpareThreads full;
        reference = analyzer.measure(file, options);
    }
    const testing::SpareThreadsComeAndGo contender;
    for (int round = 0; round < 20; ++round)
        expectSame(analyzer.measure(file, options), reference);
}

TEST_F(LevelAnalyzerHelperTest, CancelAndReadFailuresWaitForTheHelper)
{
    std::atomic<bool> cancel{true};
    LevelMeasureOptions options;
    options.mode = TargetLevelMode::lufs;
    options.measureTruePeak = true;
    options.cancelFlag = &cancel;
    const auto cancelled = analyzer.measure(file, options);
    EXPECT_EQ(cancelled.error, "Cancelled");
    EXPECT_EQ(audio::FileWorkScope::busyHelpers(), 0);
    EXPECT_EQ(audio::FileWorkScope::busyWorkers(), 0);

    // A compressed stream cut off half way fails to read after some blocks have gone to the helper.
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(file) + " -c:a aac -movflags +faststart " +
                                   testing::shellQuote(dir / "whole.m4a")));
    const auto bytes = testing::readFile(dir / "whole.m4a");
    testing::writeFile(dir / "cut.m4a", bytes.substr(0, bytes.size() / 2));
    options.cancelFlag = nullptr;
    const auto truncated = analyzer.measure(dir / "cut.m4a", options);
    EXPECT_EQ(truncated.error, "Failed to read audio");
    EXPECT_EQ(audio::FileWorkScope::busyHelpers(), 0);
}

} // namespace
} // namespace quorvale
