// What the loudness range, the loudness maxima and the dual-mono test add to `analyze`, measured
// against the measurement as it was, in one run.
//
// The files: stereo, 48 kHz, 24-bit WAV (programme-like noise), once with different samples in the
// two channels (the dual-mono scan stops after its first block) and once with the same samples in
// both (the scan reads to the end: the dearest case). For each file and each way `analyze` can be
// set up (RMS or loudness, with or without true peak), LevelAnalyzer::measure runs as it did before
// (no dual-mono scan) and as it does now, in pairs, the order swapped every other pair. The range and
// the maxima come from the loudness meter's finish and cannot be left out of a measurement; they are
// timed on their own, over as many sub-blocks as the file has, and counted on top of the difference.
//
// On a shared machine single runs wander by tens of per cent, so the figure that counts is the
// median over the pairs of "now / before" in processor time (every thread's, the helper's too); the
// median of the wall-time ratios is printed beside it, and, as a check that needs no pairing, the
// dual-mono scan timed alone over the same number of frames. The slowdown must stay under 10 %.
// Usage: bench_analyze_additions [minutes] [pairs]
#include "analysis/DualMonoDetector.h"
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
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBlock = 65536;

bool writeProgramme(const std::filesystem::path& file, long long frames, bool sameInBothChannels)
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
                buf[static_cast<std::size_t>(i * kChannels + c)] = env * lp[sameInBothChannels ? 0 : c];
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

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto in = [](const timeval& t)
    {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return in(usage.ru_utime) + in(usage.ru_stime);
}

// Wall and processor seconds of one run (the processor time of every thread, the helper's too).
struct Cost
{
    double wall = 0;
    double processor = 0;
};

template <typename F> Cost cost(F&& run)
{
    const double before = processorSeconds();
    const double wall = seconds(run);
    return {wall, processorSeconds() - before};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The dual-mono scan alone over `frames` frames, fed in the analyser's 65,536-frame blocks.
double scanSeconds(long long frames)
{
    std::vector<float> block(kBlock);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (auto& v : block)
        v = sample(rng);
    double best = 1e30;
    for (int round = 0; round < 5; ++round)
    {
        quorvale::DualMonoDetector detector;
        best = std::min(best, seconds(
                                  [&]
                                  {
                                      for (long long done = 0; done < frames; done += kBlock)
                                          detector.push(
                                              block.data(), block.data(),
                                              static_cast<int>(std::min<long long>(kBlock, frames - done)));
                                  }));
        if (!detector.isDualMono(0.5))
            std::exit(1);
    }
    return best;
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
    const double minutes = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const auto frames = static_cast<long long>(minutes * 60.0 * kRate);
    const auto dir =
        std::filesystem::temp_directory_path() / ("quorvale-bench-additions-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto stereo = dir / "stereo.wav";
    const auto dualMono = dir / "dual-mono.wav";
    std::printf("Two %.1f min stereo 48 kHz 24-bit WAV files (%lld frames), %d pairs of runs each\n", minutes,
                frames, pairs);
    if (!writeProgramme(stereo, frames, false) || !writeProgramme(dualMono, frames, true))
    {
        std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
        return 1;
    }

    const quorvale::audio::AudioFormatRegistry registry;
    const quorvale::LevelAnalyzer analyzer(registry);
    const double profile = profileSeconds(static_cast<std::size_t>(frames / (kRate / 10)));
    const double scan = scanSeconds(frames);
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
    std::printf("\n%-10s %-31s %10s %10s %10s %10s %10s\n", "file", "analyze setup", "before s", "processor",
                "wall", "range+max", "scan alone");
    double worst = 0;
    double worstComponents = 0;
    bool ok = true;
    for (const auto& file : {stereo, dualMono})
    {
        const bool same = file == dualMono;
        for (const auto& s : setups)
        {
            quorvale::LevelMeasureOptions options;
            options.mode = s.mode;
            options.measureTruePeak = s.truePeak;
            options.silenceThresholdDbfs = -60.0f;
            auto now = options;
            now.detectDualMono = true;
            analyzer.measure(file, options); // page cache warm-up
            std::vector<double> processor;
            std::vector<double> wall;
            double fastestBefore = 1e30;
            quorvale::LevelMeasurement measured;
            for (int p = 0; p < pairs; ++p)
            {
                Cost before;
                Cost after;
                const auto runBefore = [&]
                {
                    before = cost([&] { analyzer.measure(file, options); });
                };
                const auto runAfter = [&]
                {
                    after = cost([&] { measured = analyzer.measure(file, now); });
                };
                if (p % 2 == 0)
                {
                    runBefore();
                    runAfter();
                }
                else
                {
                    runAfter();
                    runBefore();
                }
                processor.push_back(after.processor / before.processor);
                wall.push_back(after.wall / before.wall);
                fastestBefore = std::min(fastestBefore, before.processor);
            }
            ok = ok && measured.valid && measured.dualMono == same;
            // Before the additions a loudness measurement did not compute the range and maxima.
            const double profileShare =
                s.mode == quorvale::TargetLevelMode::lufs ? profile / (fastestBefore - profile) : 0.0;
            const double processorSlowdown = median(processor) - 1 + profileShare;
            const double wallSlowdown = median(wall) - 1 + profileShare;
            const double scanShare = same ? scan / fastestBefore : 0.0;
            worst = std::max(worst, processorSlowdown);
            worstComponents = std::max(worstComponents, profileShare + scanShare);
            std::printf("%-10s %-31s %10.4f %+9.2f%% %+9.2f%% %+9.3f%% %+9.2f%%\n",
                        same ? "dual mono" : "stereo", s.name, fastestBefore, 100 * processorSlowdown,
                        100 * wallSlowdown, 100 * profileShare, 100 * scanShare);
        }
    }
    std::printf("\nrange and maxima over %lld sub-blocks: %.3f ms a file; dual-mono scan over %lld frames: "
                "%.2f ms a file\n",
                frames / (kRate / 10), 1e3 * profile, frames, 1e3 * scan);
    std::printf("largest slowdown: %+.2f %% (median of pairs, processor time); %+.2f %% from the parts timed "
                "alone (limit +10 %%)\n",
                100 * worst, 100 * worstComponents);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
