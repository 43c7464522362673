// What the loudness range, the loudness maxima and the dual-mono test add to `analyze`, on one
// generated file in one run.
//
// The file: 10 minutes of stereo, 48 kHz, 24-bit WAV (programme-like noise, different in the two
// channels, so the dual-mono scan reads to the end). For each way `analyze` can be set up (RMS or
// loudness, with or without true peak), LevelAnalyzer::measure is timed as it ran before (no
// dual-mono scan) and as it runs now, in alternating rounds, best round of each. The range and the
// maxima are computed by the loudness meter's finish and cannot be left out of a measurement, so
// their cost is timed on its own, over the sub-block powers of a file this long, and counted on top.
// The sum must stay under 10 % of the measurement as it was.
// Usage: bench_analyze_additions [minutes] [rounds]
#include "analysis/LevelAnalyzer.h"
#include "analysis/LoudnessProfile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBlock = 65536;

bool writeProgramme(const std::filesystem::path& file, long long frames)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        return false;
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::mt19937 rng(4321);
    std::normal_distribution<float> white(0.0f, 1.0f);
    std::vector<float> buf(static_cast<std::size_t>(kBlock) * kChannels);
    float lp[kChannels] = {};
    for (long long done = 0; done < frames;)
    {
        const long long n = std::min<long long>(kBlock, frames - done);
        for (long long i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(done + i) / kRate;
            const auto env = static_cast<float>(0.05 + 0.2 * (0.5 + 0.5 * std::sin(0.7 * t)) *
                                                           (0.6 + 0.4 * std::sin(9.0 * t)));
            for (int c = 0; c < kChannels; ++c)
            {
                lp[c] += 0.3f * (white(rng) - lp[c]);
                buf[static_cast<std::size_t>(i * kChannels + c)] = env * lp[c];
            }
        }
        if (sf_writef_float(sf, buf.data(), n) != n)
        {
            sf_close(sf);
            return false;
        }
        done += n;
    }
    return sf_close(sf) == 0;
}

template <typename F> double seconds(F&& run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cost of the range and the maxima for `subBlocks` sub-blocks of a moving level, per call.
double profileSeconds(std::size_t subBlocks)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lufs(-45.0, -10.0);
    std::vector<double> powers(subBlocks);
    for (auto& p : powers)
        p = std::pow(10.0, (lufs(rng) + 0.691) / 10.0);
    constexpr int kCalls = 50;
    double sink = 0;
    double best = 1e30;
    for (int round = 0; round < 3; ++round)
        best = std::min(best, seconds(
                                  [&]
                                  {
                                      for (int i = 0; i < kCalls; ++i)
                                          sink += *quorvale::loudnessProfile(powers).loudnessRange;
                                  }) /
                                  kCalls);
    if (!(sink > 0))
        std::exit(1);
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const auto frames = static_cast<long long>(minutes * 60.0 * kRate);
    const auto dir =
        std::filesystem::temp_directory_path() / ("quorvale-bench-additions-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "programme.wav";
    std::printf("Generating %.1f min stereo 48 kHz 24-bit WAV (%lld frames)...\n", minutes, frames);
    if (!writeProgramme(file, frames))
    {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }

    const quorvale::audio::AudioFormatRegistry registry;
    const quorvale::LevelAnalyzer analyzer(registry);
    const double profile = profileSeconds(static_cast<std::size_t>(frames / (kRate / 10)));
    struct Setup
    {
        const char* name;
        quorvale::TargetLevelMode mode;
        bool truePeak;
    };
    const Setup setups[] = {
        {"RMS + true peak (the defaults)", quorvale::TargetLevelMode::rms, true},
        {"RMS", quorvale::TargetLevelMode::rms, false},
        {"loudness + true peak", quorvale::TargetLevelMode::lufs, true},
        {"loudness", quorvale::TargetLevelMode::lufs, false},
    };
    std::printf("\n%-32s %10s %10s %12s %12s %9s\n", "analyze setup", "before s", "now s", "dual mono",
                "range+max", "total");
    double worst = 0;
    bool ok = true;
    for (const auto& s : setups)
    {
        quorvale::LevelMeasureOptions options;
        options.mode = s.mode;
        options.measureTruePeak = s.truePeak;
        options.silenceThresholdDbfs = -60.0f;
        auto now = options;
        now.detectDualMono = true;
        analyzer.measure(file, options); // page cache warm-up
        double before = 1e30;
        double after = 1e30;
        quorvale::LevelMeasurement measured;
        for (int r = 0; r < rounds; ++r)
        {
            before = std::min(before, seconds([&] { analyzer.measure(file, options); }));
            after = std::min(after, seconds([&] { measured = analyzer.measure(file, now); }));
        }
        ok = ok && measured.valid && !measured.dualMono;
        const bool lufs = s.mode == quorvale::TargetLevelMode::lufs;
        // Before the additions a loudness measurement did not compute the profile: take it out.
        const double baseline = lufs ? before - profile : before;
        const double scan = (after - before) / baseline;
        const double range = lufs ? profile / baseline : 0.0;
        const double total = (after - baseline) / baseline;
        worst = std::max(worst, total);
        std::printf("%-32s %10.3f %10.3f %+11.2f%% %+11.3f%% %+8.2f%%\n", s.name, baseline, after, 100 * scan,
                    100 * range, 100 * total);
    }
    std::printf("\nrange and maxima over %lld sub-blocks: %.3f ms a file\n", frames / (kRate / 10),
                1e3 * profile);
    std::printf("largest slowdown: %+.2f %% (limit +10 %%)\n", 100 * worst);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
