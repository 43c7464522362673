// libebur128 as an independent reference on noise and programme-like signals: integrated
// loudness within 0.05 LU.
#include "analysis/LevelAnalyzer.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <sndfile.h>

namespace quorvale
{
namespace
{
using testing::Channels;

// libebur128 in integrated mode serves as the reference; it takes interleaved frames, so the
// channel vectors are interleaved first.
double referenceLoudness(const Channels& ch, double rate)
{
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(ch.size()), static_cast<unsigned long>(rate), EBUR128_MODE_I);
    const std::size_t frames = ch[0].size();
    std::vector<float> interleaved(frames * ch.size());
    // Frame i of channel c lands at i * channels + c.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < ch.size(); ++c)
            interleaved[i * ch.size() + c] = ch[c][i];
    ebur128_add_frames_float(st, interleaved.data(), frames);
    double out = 0;
    // The integrated loudness over all frames added.
    ebur128_loudness_global(st, &out);
    ebur128_destroy(&st);
    return out;
}

// Noise shaped by a slowly varying envelope and a low-pass, with pauses: a rough stand-in for
// music or speech.
Channels programme(int channels, double rate, double seconds, std::uint32_t seed)
{
    // Seeded, so each case sees the same signal on every run.
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Channels out(static_cast<std::size_t>(channels), std::vector<float>(frames));
    std::vector<double> lp(static_cast<std::size_t>(channels), 0.0);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        // The envelope stays between 0.05 and 0.25, since the first factor spans 0 to 1 and the
        // second 0.2 to 1.
        double env = 0.05 + 0.2 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.31 * t)) *
                                (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2.3 * t));
        // The last 1.5 s of every 7 s drops by a factor of 0.003.
        if (std::fmod(t, 7.0) > 5.5)
            env *= 0.003; // a pause
        for (std::size_t c = 0; c < out.size(); ++c)
        {
            // A one-pole low-pass per channel, smoothing the white noise with coefficient 0.2.
            lp[c] += 0.2 * (white(rng) - lp[c]);
            // Channel 1 is scaled by 0.7 so channels differ, and a 220 Hz tone at 5 % of the
            // envelope adds a steady component.
            out[c][i] = static_cast<float>(env * lp[c] * (c == 1 ? 0.7 : 1.0) +
                                           0.05 * env * std::sin(2 * std::numbers::pi * 220 * t));
        }
    }
    return out;
}

TEST(ReferenceMeter, AgreesWithLibebur128)
{
    struct Case
    {
        const char* name;
        Channels signal;
        double rate;
    };
    const Case cases[] = {
        {"white noise stereo 48k", testing::noise(2, 48000, 12.0, 0.3, 21), 48000},
        {"white noise mono 44.1k", testing::noise(1, 44100, 9.0, 0.1, 22), 44100},
        {"programme stereo 44.1k", programme(2, 44100, 30.0, 23), 44100},
        {"programme stereo 48k", programme(2, 48000, 25.0, 24), 48000},
        {"programme stereo 96k", programme(2, 96000, 12.0, 25), 96000},
        {"programme 5.1 48k", programme(6, 48000, 12.0, 26), 48000},
    };
    testing::TempDir dir;
    audio::AudioFormatRegistry registry;
    LevelAnalyzer analyzer(registry);
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        // The same path is rewritten for each case.
        const auto file = dir / "p.wav";
        // Float samples keep PCM quantisation from separating the file the analyzer reads from the
        // buffer given to libebur128.
        testing::writeAudio(file, tc.signal, tc.rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        LevelMeasureOptions o;
        o.mode = TargetLevelMode::lufs;
        const auto r = analyzer.measure(file, o);
        ASSERT_TRUE(r.valid) << r.error;
        EXPECT_NEAR(r.lufs, referenceLoudness(tc.signal, tc.rate), 0.05);
    }
}

} // namespace
} // namespace quorvale
