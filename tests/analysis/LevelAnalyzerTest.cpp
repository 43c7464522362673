/*
 * Drives LevelAnalyzer::measure end to end: each test writes a signal to a temporary file through
 * the fixture, measures it with RMS or LUFS options and checks the returned LevelMeasurement. The
 * tests pin down the error texts for missing, unreadable, empty, silent, cancelled and truncated
 * input. They also cover how RMS pools the active samples above the silence threshold, clipping,
 * gain and clamping, the 512-bucket waveform, true peak against sample peak, and loudness across
 * formats and channel counts. Several expected figures are worked out inside the test from the
 * samples it wrote.
 */
#include "analysis/LevelAnalyzer.h"

#include "ExternalEncoders.h"
#include "model/Decibels.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>

namespace quorvale
{
namespace
{
using testing::Channels;

class LevelAnalyzerTest : public ::testing::Test
{
protected:
    // Writes into the temporary directory as 48 kHz 32-bit float WAV unless told otherwise and
    // returns the path; reusing a name overwrites the earlier file.
    std::filesystem::path write(const std::string& name, const Channels& ch, double rate = 48000,
                                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
    {
        const auto path = dir / name;
        testing::writeAudio(path, ch, rate, format);
        return path;
    }

    LevelMeasurement measure(const std::filesystem::path& file, LevelMeasureOptions o = {})
    {
        return analyzer.measure(file, o);
    }

    testing::TempDir dir;
    audio::AudioFormatRegistry registry;
    LevelAnalyzer analyzer{registry};
};

// RMS mode with a silence gate, by default -60 dBFS, which is 0.001 linear.
LevelMeasureOptions rmsOptions(float threshold = -60.0f)
{
    LevelMeasureOptions o;
    o.silenceThresholdDbfs = threshold;
    o.mode = TargetLevelMode::rms;
    return o;
}

LevelMeasureOptions lufsOptions()
{
    LevelMeasureOptions o;
    o.mode = TargetLevelMode::lufs;
    return o;
}

TEST_F(LevelAnalyzerTest, MissingFilesDirectoriesAndUnreadableFiles)
{
    // A directory and an empty path fail in the same way as a missing file.
    EXPECT_EQ(measure(dir / "nope.wav").error, "File not found");
    EXPECT_EQ(measure(dir.path()).error, "File not found");
    EXPECT_EQ(measure("").error, "File not found");
    testing::writeFile(dir / "text.wav", "not audio at all");
    const auto r = measure(dir / "text.wav");
    EXPECT_EQ(r.error, "Unsupported or unreadable format");
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(r.silent);
    // Two channels of zero frames: the file is written but holds no samples.
    const auto empty = write("empty.wav", Channels(2));
    EXPECT_EQ(measure(empty).error, "File has no samples");
}

TEST_F(LevelAnalyzerTest, RmsIsOneFigureOverTheActiveSamplesOfAllChannels)
{
    // Left: a sine at 0.5; right: the same at 0.25, with a stretch of silence in front of both.
    auto tone = testing::sine(2, 48000, 1.0, 997, 0.5);
    for (auto& v : tone[1])
        v *= 0.5f;
    const auto file = write("tone.wav", testing::concat(testing::silence(2, 48000, 1.0), tone));
    const auto r = measure(file, rmsOptions(-60));
    ASSERT_TRUE(r.valid) << r.error;
    EXPECT_FALSE(r.asLufs);
    // Mean square of the two sines together, silence and near-zero crossings excluded.
    double sum = 0;
    long long n = 0;
    // -60 dBFS is 0.001; a sample of exactly that magnitude counts as active, as the next test
    // pins down.
    const float thr = decibelsToGainF(-60.0f);
    for (const auto& ch : tone)
        for (float v : ch)
            if (std::fabs(v) >= thr)
            {
                // Both channels go into one sum, so the quieter right channel pulls the result
                // below the left channel's own RMS.
                sum += double{std::fabs(v)} * std::fabs(v);
                ++n;
            }
    EXPECT_NEAR(r.rms, std::sqrt(sum / n), 1e-12);
    // rmsDb is converted in single precision, hence the float round trip here rather than a double
    // log10.
    EXPECT_EQ(r.rmsDb, double{gainToDecibelsF(static_cast<float>(r.rms))});
    // RMS mode leaves lufs at the -100 floor.
    EXPECT_EQ(r.lufs, -100.0);
    EXPECT_EQ(r.peak, 0.5);
    EXPECT_EQ(r.peakDb, double{gainToDecibelsF(0.5f)});
    EXPECT_EQ(r.samplePeakDb, r.peakDb);
    // There is no waveform unless computeWaveform is set.
    EXPECT_TRUE(r.waveform.empty());
}

TEST_F(LevelAnalyzerTest, ThresholdMagnitudeIsActiveAndFullScaleCountsAsClipped)
{
    // -40 dBFS gives 0.01.
    const float thr = decibelsToGainF(-40.0f);
    const Channels ch{{thr, -thr, thr * 0.999f, 1.0f, -1.0f, 0.999f, 0.0f}};
    const auto r = measure(write("edge.wav", ch), rmsOptions(-40));
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.clippedSamples, 2);
    const double almost = 0.999f;
    // The active samples are thr, -thr, 1, -1 and 0.999; thr*0.999 and 0 fall below the gate,
    // which leaves five.
    const double expected = std::sqrt((2.0 * double{thr} * thr + 2.0 + almost * almost) / 5.0);
    EXPECT_NEAR(r.rms, expected, 1e-12);
}

TEST_F(LevelAnalyzerTest, SilenceWithAndWithoutAThreshold)
{
    const auto file = write("zeros.wav", testing::silence(2, 48000, 1.0));
    const auto gated = measure(file, rmsOptions(-60));
    EXPECT_TRUE(gated.silent);
    EXPECT_FALSE(gated.valid);
    EXPECT_EQ(gated.error, "No active audio above silence threshold");
    EXPECT_EQ(gated.samplePeakDb, -100.0);

    // With the gate at -100 dBFS, digital silence is not reported as silent, but it is still not
    // valid, with rmsDb at the floor and no error text.
    const auto open = measure(file, rmsOptions(-100));
    EXPECT_FALSE(open.silent);
    EXPECT_FALSE(open.valid);
    EXPECT_EQ(open.rmsDb, -100.0);
    EXPECT_EQ(open.error, "");

    // A low silence threshold does not help in LUFS mode: the -70 LKFS absolute gate still rejects
    // zeros.
    auto lufs = lufsOptions();
    lufs.silenceThresholdDbfs = -100;
    const auto loud = measure(file, lufs);
    EXPECT_TRUE(loud.silent);
    EXPECT_EQ(loud.error, "No audio above LUFS absolute gate (-70 LKFS)");
}

TEST_F(LevelAnalyzerTest, QuietFileBelowThresholdKeepsItsPeak)
{
    // An amplitude of 0.0005 is 20·log10(0.0005) ≈ -66 dBFS, below the -60 gate.
    const auto file = write("quiet.wav", testing::sine(1, 48000, 0.5, 440, 0.0005));
    auto o = rmsOptions(-60);
    o.computeWaveform = true;
    const auto r = measure(file, o);
    EXPECT_TRUE(r.silent);
    EXPECT_EQ(r.error, "No active audio above silence threshold");
    EXPECT_NEAR(r.samplePeakDb, -66.0, 0.1);
    // A silent result still carries its sample peak and a full 512-bucket waveform.
    EXPECT_EQ(r.waveform.size(), 512u);
}

TEST_F(LevelAnalyzerTest, WaveformBucketsShortAndLongFiles)
{
    // 300 frames: one frame per bucket, the rest stay 0; the loudest bucket becomes 1.
    Channels shortFile(2, std::vector<float>(300));
    // Both channels ramp from 1/300 up to 1, with frame i holding (i+1)/300.
    for (std::size_t i = 0; i < 300; ++i)
        shortFile[0][i] = shortFile[1][i] = static_cast<float>(i + 1) / 300.0f;
    auto o = rmsOptions(-100);
    o.computeWaveform = true;
    const auto r = measure(write("short.wav", shortFile), o);
    ASSERT_EQ(r.waveform.size(), 512u);
    EXPECT_FLOAT_EQ(r.waveform[299], 1.0f);
    // Bucket 149 holds frame 149 at level 150/300 = 0.5, already relative to the loudest value of
    // 1.
    EXPECT_FLOAT_EQ(r.waveform[149], 150.0f / 300.0f);
    for (std::size_t j = 300; j < 512; ++j)
        EXPECT_EQ(r.waveform[j], 0.0f);

    // 512 x 100 + 99 frames: 100 frames per bucket, the last 99 frames feed none. A ramp of levels
    // per bucket shows up as that ramp.
    Channels longFile(1, std::vector<float>(512 * 100 + 99, 1.0f));
    for (std::size_t i = 0; i < 512 * 100; ++i)
        longFile[0][i] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i / 100 + 1) / 512.0f;
    const auto w = measure(write("long.wav", longFile), o).waveform;
    ASSERT_EQ(w.size(), 512u);
    // Samples every 37th bucket: 0, 37 and so on up to 481.
    for (std::size_t j = 0; j < 512; j += 37)
        EXPECT_NEAR(w[j], static_cast<double>(j + 1) / 512.0, 1e-6);
}

TEST_F(LevelAnalyzerTest, GainIsRoundedToSinglePrecisionAndClampingSaturates)
{
    const Channels ch{{0.5f, -0.25f, 0.125f}};
    const auto file = write("g.wav", ch);
    auto o = rmsOptions(-100);
    o.gain = 0.1;
    const auto r = measure(file, o);
    // The gain 0.1 is applied as the float 0.1f, so the peak is exactly 0.5f*0.1f rather than
    // 0.05.
    EXPECT_EQ(r.peak, double{0.5f * 0.1f});
    EXPECT_EQ(r.clippedSamples, 0);

    o.gain = 4.0;
    o.clipToFullScale = true;
    // A gain of 4 turns the samples into 2.0, -1.0 and 0.5.
    const auto c = measure(file, o);
    EXPECT_EQ(c.peak, 1.0);
    EXPECT_EQ(c.clippedSamples, 2); // 2.0 and -1.0 clamp to full scale; 0.5 does not
    // After clamping, the squares are 1, 1 and 0.25, all of them active at the -100 gate.
    EXPECT_NEAR(c.rms, std::sqrt((1.0 + 1.0 + 0.25) / 3.0), 1e-12);

    // Without clamping, samples beyond full scale stay and count as clipped.
    o.clipToFullScale = false;
    const auto u = measure(file, o);
    // Without clamping, the peak is the raw 2.0.
    EXPECT_EQ(u.peak, 2.0);
    EXPECT_EQ(u.clippedSamples, 2); // 2.0 and -1.0
}

TEST_F(LevelAnalyzerTest, LoudnessModeFillsLufsAndTruePeak)
{
    // Five seconds of stereo sine at amplitude 10^(-23/20) ≈ 0.0708, whose integrated loudness is
    // expected at -23 LUFS.
    const auto file = write("sine.wav", testing::sine(2, 48000, 5.0, 1000, std::pow(10.0, -23.0 / 20)));
    auto o = lufsOptions();
    o.measureTruePeak = true;
    const auto r = measure(file, o);
    ASSERT_TRUE(r.valid) << r.error;
    EXPECT_TRUE(r.asLufs);
    EXPECT_FALSE(r.lufsApproximate);
    EXPECT_NEAR(r.lufs, -23.0, 0.1);
    // LUFS mode does not fill the RMS figures: rms stays 0 and rmsDb stays at the -100 floor.
    EXPECT_EQ(r.rmsDb, -100.0);
    EXPECT_EQ(r.rms, 0.0);
    EXPECT_NEAR(r.samplePeakDb, -23.0, 0.01);
    EXPECT_NEAR(r.peakDb, -23.0, 0.02); // a 1 kHz sine's true peak is its amplitude
    // The true peak may not come out below the sample peak, with 0.01 % allowed for rounding.
    EXPECT_GE(r.peak, std::pow(10.0, r.samplePeakDb / 20) * 0.9999);
    // levelDb returns the figure of the chosen mode.
    EXPECT_DOUBLE_EQ(r.levelDb(), r.lufs);
}

TEST_F(LevelAnalyzerTest, ShortToneIsApproximateLoudness)
{
    // 0.3 s of tone is shorter than a 400 ms loudness block, yet the result stays valid and has no
    // error; it is only flagged approximate.
    const auto r = measure(write("short.wav", testing::sine(2, 48000, 0.3, 1000, 0.1)), lufsOptions());
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.asLufs);
    EXPECT_TRUE(r.lufsApproximate);
    EXPECT_EQ(r.error, "");
}

TEST_F(LevelAnalyzerTest, TruePeakReplacesThePeakButNotTheSamplePeak)
{
    // 11025 Hz at 44.1 kHz gives four samples per cycle; with a π/4 phase every sample lands at
    // ±sin(π/4) ≈ 0.707, or -3.01 dBFS, while the waveform between samples reaches 1.0.
    const auto file =
        write("quarter.wav", testing::sine(1, 44100, 1.0, 11025, 1.0, 3.14159265358979 / 4), 44100);
    auto o = rmsOptions();
    o.measureTruePeak = true;
    const auto r = measure(file, o);
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.samplePeakDb, -3.01, 0.01);
    // The measured true peak comes out 0.08 dB above full scale, so peak exceeds 1.
    EXPECT_NEAR(r.peakDb, 0.08, 0.02);
    EXPECT_GT(r.peak, 1.0);
}

TEST_F(LevelAnalyzerTest, TruePeakIsNeverBelowTheSamplePeak)
{
    // A lone sample reads 0.245 dB low through the interpolation filter; a clipped square reads at
    // least its flat tops. Either way the peak reported is not below a sample the file holds.
    struct Case
    {
        const char* name;
        Channels signal;
        double expectedPeakDb; // NAN: only at or above the sample peak
    };
    Channels impulse = testing::silence(1, 48000, 0.5);
    // One full-scale sample in 0.5 s of silence.
    impulse[0][12000] = 1.0f;
    Channels ceilingImpulse = testing::sine(1, 48000, 0.5, 440, 0.05);
    // A -1 dBFS spike over a 0.05 tone, so the spike alone sets the sample peak.
    ceilingImpulse[0][10000] = static_cast<float>(std::pow(10.0, -1.0 / 20));
    // A sine of amplitude 4 that the loop below clamps at 0.891251, -1 dBFS, turning it into a
    // square with flat tops.
    Channels square = testing::sine(2, 48000, 0.5, 100, 4.0);
    for (auto& channel : square)
        for (auto& x : channel)
            x = std::clamp(x, -0.891251f, 0.891251f); // -1 dBFS
    const Case cases[] = {
        {"full-scale impulse", impulse, 0.0},
        {"impulse at -1 dBFS over a quiet tone", ceilingImpulse, -1.0},
        {"square clipped at -1 dBFS", square, NAN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = write("peak.wav", c.signal);
        for (const auto mode : {TargetLevelMode::rms, TargetLevelMode::lufs})
        {
            auto o = mode == TargetLevelMode::rms ? rmsOptions() : lufsOptions();
            o.measureTruePeak = true;
            const auto r = measure(file, o);
            ASSERT_TRUE(r.valid) << r.error;
            EXPECT_GE(r.peakDb, r.samplePeakDb);
            // The same check in linear terms, with 0.001 % slack for the dB round trip.
            EXPECT_GE(r.peak, std::pow(10.0, r.samplePeakDb / 20) * 0.99999);
            if (!std::isnan(c.expectedPeakDb))
            {
                EXPECT_NEAR(r.samplePeakDb, c.expectedPeakDb, 1e-4);
                // Where interpolation would read low, the reported peak falls back to exactly the
                // sample peak.
                EXPECT_EQ(r.peakDb, r.samplePeakDb);
                // Both exact cases are mono, so channel 0 holds the loudest sample.
                EXPECT_EQ(r.peak, static_cast<double>(std::fabs(*std::max_element(
                                      c.signal[0].begin(), c.signal[0].end(),
                                      [](float a, float b) { return std::fabs(a) < std::fabs(b); }))));
            }
            else
            {
                // With flat tops at -1 dBFS, the true peak may not read below them.
                EXPECT_GE(r.peakDb, -1.0 - 1e-4);
            }
        }
    }
}

TEST_F(LevelAnalyzerTest, CancelFlagStopsTheMeasurement)
{
    const auto file = write("long.wav", testing::noise(2, 48000, 8.0, 0.5));
    // The flag is raised before the call, so the measurement stops without reading to the end.
    std::atomic<bool> cancel{true};
    auto o = lufsOptions();
    o.cancelFlag = &cancel;
    const auto r = measure(file, o);
    EXPECT_EQ(r.error, "Cancelled");
    EXPECT_FALSE(r.valid);
    // A cancelled result is neither valid nor silent.
    EXPECT_FALSE(r.silent);

    // Raised from another thread while a measurement runs: the measurement ends either way,
    // cancelled or complete, and a cancelled one carries nothing else.
    std::atomic<bool> later{false};
    o.cancelFlag = &later;
    // The flag may flip before, during or after the measurement, and both outcomes below are
    // accepted.
    std::thread raiser([&] { later = true; });
    const auto m = measure(file, o);
    raiser.join();
    if (m.error == "Cancelled")
    {
        EXPECT_FALSE(m.valid);
        // A cancelled run reports no sample peak and leaves it at the -100 floor.
        EXPECT_EQ(m.samplePeakDb, -100.0);
    }
    else
    {
        EXPECT_TRUE(m.valid);
    }
}

TEST_F(LevelAnalyzerTest, TruncatedStreamFailsToRead)
{
    const auto wav =
        write("src.wav", testing::noise(2, 44100, 3.0, 0.5), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // ffmpeg writes AAC in MP4 with faststart, which puts the index at the front, so the file cut
    // in half further down still opens but runs out of data.
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(wav) + " -c:a aac -movflags +faststart " +
                                   testing::shellQuote(dir / "whole.m4a")));
    const auto bytes = testing::readFile(dir / "whole.m4a");
    testing::writeFile(dir / "cut.m4a", bytes.substr(0, bytes.size() / 2));
    // The whole file measures, so the failure below comes from the cut.
    EXPECT_TRUE(measure(dir / "whole.m4a", lufsOptions()).valid);
    const auto r = measure(dir / "cut.m4a", lufsOptions());
    EXPECT_EQ(r.error, "Failed to read audio");
    EXPECT_FALSE(r.valid);
}

// Every format the registry reads measures the same programme within what its codec changes.
TEST_F(LevelAnalyzerTest, EveryFormatMeasures)
{
    // Tones well inside every codec's pass band, so the codecs leave the loudness alone.
    const auto programme =
        testing::concat(testing::sine(2, 48000, 2.0, 440, 0.2), testing::sine(2, 48000, 2.0, 3000, 0.3));
    const auto reference = write("ref.wav", programme);
    // The loudness of the float WAV is the reference for every other format.
    const auto expected = measure(reference, lufsOptions()).lufs;
    struct F
    {
        const char* name;
        int format;
        double tolerance;
    };
    // Lossless formats must agree within 0.001 LU, float CAF exactly, and the lossy codecs within
    // 0.2 LU.
    const F formats[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0.001},
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.001},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.001},
        {"a.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0.0},
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.2},
        {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.2},
        {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.2},
    };
    for (const auto& f : formats)
    {
        SCOPED_TRACE(f.name);
        const auto r = measure(write(f.name, programme, 48000, f.format), lufsOptions());
        ASSERT_TRUE(r.valid) << r.error;
        EXPECT_NEAR(r.lufs, expected, f.tolerance);
    }
    for (const char* name : {"a.m4a", "a.aac", "b.mp4"})
    {
        SCOPED_TRACE(name);
        // AAC in three containers, made by ffmpeg at 256 kb/s from the reference WAV.
        ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(reference) + " -c:a aac -b:a 256k " +
                                       testing::shellQuote(dir / name)));
        const auto r = measure(dir / name, lufsOptions());
        ASSERT_TRUE(r.valid) << r.error;
        EXPECT_NEAR(r.lufs, expected, 0.2);
    }
}

TEST_F(LevelAnalyzerTest, LossyOvershootIsMeasuredAsClipping)
{
    Channels square(2, std::vector<float>(48000));
    for (std::size_t i = 0; i < square[0].size(); ++i)
        square[0][i] = square[1][i] = (i / 40) % 2 == 0 ? 0.999f : -0.999f;
    const auto file = write("square.ogg", square, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const auto r = measure(file, rmsOptions());
    ASSERT_TRUE(r.valid);
    // Vorbis decoding overshoots the square's edges past full scale, and the measurement keeps
    // those samples, so they show as a positive sample peak and as clipping.
    EXPECT_GT(r.samplePeakDb, 0.0);
    EXPECT_GT(r.clippedSamples, 0);
}

TEST_F(LevelAnalyzerTest, MultichannelFilesMeasure)
{
    // Six copies of a sine at 0.1.
    Channels six(6, testing::sine(1, 48000, 3.0, 1000, 0.1)[0]);
    const auto r = measure(write("six.wav", six), lufsOptions());
    ASSERT_TRUE(r.valid);
    // Five weighted channels (1 + 1 + 1 + 1.41 + 1.41) of the same tone.
    const auto mono = measure(write("mono.wav", {six[0]}), lufsOptions());
    // 10·log10(5.82) ≈ 7.65 LU above the mono file, so the fourth channel adds nothing.
    EXPECT_NEAR(r.lufs - mono.lufs, 10 * std::log10(5.82), 0.001);
}

TEST(IsSilenceFailure, ExactlyTheFourTexts)
{
    // Only these four exact texts count; other errors and the empty string do not.
    EXPECT_TRUE(isSilenceFailure("No active audio above silence threshold"));
    EXPECT_TRUE(isSilenceFailure("No audio above LUFS absolute gate (-70 LKFS)"));
    EXPECT_TRUE(isSilenceFailure("No audio above LUFS relative gate"));
    EXPECT_TRUE(isSilenceFailure("No measurable LUFS blocks"));
    EXPECT_FALSE(isSilenceFailure("Empty audio buffer"));
    EXPECT_FALSE(isSilenceFailure("Cancelled"));
    EXPECT_FALSE(isSilenceFailure(""));
}

} // namespace
} // namespace quorvale
