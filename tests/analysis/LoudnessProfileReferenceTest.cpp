// libebur128 as an independent reference for the loudness range and the momentary and short-term
// maxima, on generated programmes that move: sections, fades, bursts, pauses, several channel
// counts and rates. Each file goes through the real reader and LevelAnalyzer.
#include "analysis/LevelAnalyzer.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ebur128.h>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <sndfile.h>

namespace quorvale
{
namespace
{
using testing::Channels;

// Gain in dB over time, seconds.
using Envelope = std::function<double(double)>;

// Low-passed noise (independent per channel, plus a part common to all) with a quiet tone, shaped
// by `gainDb` (read every 32 frames): near -20 LUFS at 0 dB.
Channels programme(int channels, double rate, double seconds, std::uint32_t seed, const Envelope& gainDb)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> white(-1.7, 1.7);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Channels out(static_cast<std::size_t>(channels), std::vector<float>(frames));
    std::vector<double> lp(static_cast<std::size_t>(channels) + 1, 0.0);
    double g = 0;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        if (i % 32 == 0)
            g = 0.1 * std::pow(10.0, gainDb(t) / 20.0);
        for (auto& v : lp)
            v += 0.2 * (white(rng) - v);
        const double tone = 0.3 * std::sin(2 * std::numbers::pi * 440 * t);
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c][i] = static_cast<float>(g * (0.7 * lp[c] + 0.5 * lp.back() + tone));
    }
    return out;
}

struct Profile
{
    double range = 0;
    double maxMomentary = -HUGE_VAL;
    double maxShortTerm = -HUGE_VAL;
};

std::vector<float> interleave(const Channels& ch)
{
    const std::size_t frames = ch[0].size();
    std::vector<float> out(frames * ch.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < ch.size(); ++c)
            out[i * ch.size() + c] = ch[c][i];
    return out;
}

ebur128_state* referenceState(std::size_t channels, double rate, int mode)
{
    auto* st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode);
    // Our meter weighs every channel 1.0 except for six; libebur128 leaves a fourth channel out
    // unless told otherwise.
    if (channels != 6)
        for (unsigned c = 0; c < channels; ++c)
            ebur128_set_channel(st, c, EBUR128_CENTER);
    return st;
}

// libebur128's loudness range, and the maxima of its momentary and short-term loudness read after
// every 100 ms (once a whole window has been fed).
Profile reference(const Channels& ch, double rate)
{
    auto* st = referenceState(ch.size(), rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_LRA);
    const auto data = interleave(ch);
    const std::size_t frames = ch[0].size();
    const auto hop = (static_cast<std::size_t>(rate) + 5) / 10;
    Profile p;
    std::size_t pos = 0;
    for (std::size_t k = 1; pos + hop <= frames; ++k, pos += hop)
    {
        ebur128_add_frames_float(st, data.data() + pos * ch.size(), hop);
        double v = 0;
        if (k >= 4 && ebur128_loudness_momentary(st, &v) == EBUR128_SUCCESS)
            p.maxMomentary = std::max(p.maxMomentary, v);
        if (k >= 30 && ebur128_loudness_shortterm(st, &v) == EBUR128_SUCCESS)
            p.maxShortTerm = std::max(p.maxShortTerm, v);
    }
    ebur128_add_frames_float(st, data.data() + pos * ch.size(), frames - pos);
    ebur128_loudness_range(st, &p.range);
    ebur128_destroy(&st);
    return p;
}

// libebur128's range over short-term windows every 100 ms: ten meters, each starting 100 ms later
// than the one before, so that their one-a-second windows interleave.
double referenceOverTheSameWindows(const Channels& ch, double rate)
{
    const auto data = interleave(ch);
    const std::size_t frames = ch[0].size();
    const auto hop = (static_cast<std::size_t>(rate) + 5) / 10;
    std::vector<ebur128_state*> states;
    for (std::size_t k = 0; k < 10 && k * hop < frames; ++k)
    {
        auto* st = referenceState(ch.size(), rate, EBUR128_MODE_LRA);
        ebur128_add_frames_float(st, data.data() + k * hop * ch.size(), frames - k * hop);
        states.push_back(st);
    }
    double out = 0;
    ebur128_loudness_range_multiple(states.data(), states.size(), &out);
    for (auto* st : states)
        ebur128_destroy(&st);
    return out;
}

// The range over short-term windows a second apart, as libebur128 takes them, must agree with its own
// within 0.1 LU on every programme; over windows every 100 ms (ten of its meters, each started 100 ms
// after the one before) it would stray wherever the level moves within seconds, which the printed
// figure shows. The maxima look at every 100 ms.
TEST(LoudnessProfileReference, RangeAndMaximaAgreeWithLibebur128)
{
    const auto pi = std::numbers::pi;
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        double seconds;
        Envelope gainDb;
    };
    const Case cases[] = {
        {"loud and quiet sections, stereo 48k", 2, 48000, 40,
         [](double t)
         {
             return std::fmod(t, 20.0) < 10.0 ? 0.0 : -14.0;
         }},
        {"fade in, hold, fade out, stereo 44.1k", 2, 44100, 45,
         [](double t)
         {
             return t < 15 ? -36 + 36 * t / 15 : t < 30 ? 0.0 : -36 * (t - 30) / 15;
         }},
        {"noise bursts over a quiet bed, stereo 48k", 2, 48000, 30,
         [](double t)
         {
             return std::fmod(t, 4.3) < 0.6 ? 6.0 : -18.0;
         }},
        {"speech-like with pauses, mono 44.1k", 1, 44100, 30,
         [pi](double t)
         {
             return std::fmod(t, 7.0) > 5.5 ? -70.0
                                            : -6 + 6 * std::sin(2 * pi * 4 * t) + 4 * std::sin(0.9 * t);
         }},
        {"slow swell, stereo 96k", 2, 96000, 22,
         [pi](double t)
         {
             return 8 * std::sin(2 * pi * t / 11);
         }},
        {"sections and pauses, 5.1 48k", 6, 48000, 26,
         [](double t)
         {
             return std::fmod(t, 13.0) < 8.0 ? -3.0 : std::fmod(t, 13.0) < 11.0 ? -16.0 : -80.0;
         }},
        {"wandering level, 4 channels 48k", 4, 48000, 30,
         [pi](double t)
         {
             return -5 + 7 * std::sin(2 * pi * t / 17) + 3 * std::sin(2 * pi * t / 3.1);
         }},
    };
    testing::TempDir dir;
    audio::AudioFormatRegistry registry;
    LevelAnalyzer analyzer(registry);
    std::uint32_t seed = 40;
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        const auto signal = programme(tc.channels, tc.rate, tc.seconds, ++seed, tc.gainDb);
        const auto file = dir / "p.wav";
        testing::writeAudio(file, signal, tc.rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        LevelMeasureOptions o;
        o.mode = TargetLevelMode::lufs;
        const auto r = analyzer.measure(file, o);
        ASSERT_TRUE(r.valid) << r.error;
        ASSERT_TRUE(r.loudnessRange && r.maxMomentaryLufs && r.maxShortTermLufs);
        const auto ref = reference(signal, tc.rate);
        const double every100ms = referenceOverTheSameWindows(signal, tc.rate);
        std::printf("%-42s LRA %6.3f LU: %+.4f against libebur128's own, %+.3f against its range over "
                    "windows every 100 ms; max M %+.4f, max S %+.4f\n",
                    tc.name, *r.loudnessRange, *r.loudnessRange - ref.range, *r.loudnessRange - every100ms,
                    *r.maxMomentaryLufs - ref.maxMomentary, *r.maxShortTermLufs - ref.maxShortTerm);
        EXPECT_GT(*r.loudnessRange, 3.0); // every programme moves
        EXPECT_NEAR(*r.loudnessRange, ref.range, 0.1);
        EXPECT_NEAR(*r.maxMomentaryLufs, ref.maxMomentary, 0.01);
        EXPECT_NEAR(*r.maxShortTermLufs, ref.maxShortTerm, 0.01);
    }
}

} // namespace
} // namespace quorvale
