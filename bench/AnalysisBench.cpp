// Level measurement throughput against libebur128, on one generated file in one run.
//
// The file: 10 minutes of stereo, 48 kHz, 24-bit WAV (programme-like noise). Timed, best of a few
// rounds each, with the file in the page cache:
//   reader    our reader alone, block by block (the decode floor)
//   measure   LevelAnalyzer::measure in LUFS mode with true peak and waveform
//   ebur128   libebur128 (integrated loudness + true peak) fed from libsndfile
// The maximum resident set size is printed too: it must not grow with the file's length.
// Usage: bench_analysis [minutes] [rounds]
#include "analysis/LevelAnalyzer.h"
#include "audio/AudioFileReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ebur128.h>
#include <filesystem>
#include <random>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
// The generator, the reader loop and the libebur128 feed all step through the audio in blocks of
// kBlock frames. With two channels, one interleaved block holds 131,072 floats.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBlock = 65536;

// Writes `frames` frames and returns false if the open, any block write or the close fails. The
// fixed seed makes every run produce the same samples, so the three measurers always see identical
// input.
bool writeProgramme(const std::filesystem::path& file, long long frames)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        return false;
    // Clipping is turned on so that float samples beyond ±1 are clamped when libsndfile converts
    // them to 24-bit integers, instead of wrapping around.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::mt19937 rng(1234);
    std::normal_distribution<float> white(0.0f, 1.0f);
    std::vector<float> buf(static_cast<std::size_t>(kBlock) * kChannels);
    // Holds one low-pass state per channel. It is kept outside the block loop so the filter
    // carries on across block boundaries instead of restarting at each one.
    float lp[kChannels] = {};
    for (long long done = 0; done < frames;)
    {
        // The last block is short. For 10 minutes (28,800,000 frames) that gives 439 full blocks
        // and a final one of 29,696 frames.
        const long long n = std::min<long long>(kBlock, frames - done);
        for (long long i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(done + i) / kRate;
            // The first factor lies in [0, 1] and the second in [0.2, 1], so the envelope stays
            // between 0.05 and 0.25. It swells over about 9 s and flutters over about 0.7 s, which
            // gives the loudness gating a level that moves.
            const auto env = static_cast<float>(0.05 + 0.2 * (0.5 + 0.5 * std::sin(0.7 * t)) *
                                                           (0.6 + 0.4 * std::sin(9.0 * t)));
            for (int c = 0; c < kChannels; ++c)
            {
                // A one-pole low-pass: each step moves lp 30 % of the way toward a fresh white
                // sample, which tilts the noise toward low frequencies.
                lp[c] += 0.3f * (white(rng) - lp[c]);
                buf[static_cast<std::size_t>(i * kChannels + c)] = env * lp[c];
            }
        }
        // sf_writef_float returns the number of frames written, so a short count counts as
        // failure. The handle is closed before returning.
        if (sf_writef_float(sf, buf.data(), n) != n)
        {
            sf_close(sf);
            return false;
        }
        done += n;
    }
    // A non-zero result from sf_close means the final flush or header update failed.
    return sf_close(sf) == 0;
}

// Measures wall time on the steady clock, which is not disturbed by changes to the system clock.
template <typename F> double seconds(F&& run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the whole file through our reader and exits the process if the reader cannot be created or
// any read fails. The sum of each block's first sample is returned so the reads have a result that
// is used.
double readerOnly(const quorvale::audio::AudioFormatRegistry& registry, const std::filesystem::path& file)
{
    auto reader = registry.createReaderFor(file);
    if (!reader)
        std::exit(1);
    const auto channels = static_cast<std::size_t>(reader->info().channels);
    // Planar layout: channel c occupies kBlock floats starting at c * kBlock, and ptrs holds one
    // pointer per channel.
    std::vector<float> buffer(channels * kBlock);
    std::vector<float*> ptrs(channels);
    for (std::size_t c = 0; c < channels; ++c)
        ptrs[c] = buffer.data() + c * kBlock;
    double checksum = 0;
    const auto length = reader->info().lengthFrames;
    for (std::int64_t pos = 0; pos < length; pos += kBlock)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(kBlock, length - pos));
        if (!reader->read(ptrs.data(), pos, n))
            std::exit(1);
        checksum += buffer[0];
    }
    return checksum;
}

// lufs is the integrated loudness. truePeak is a linear amplitude, converted to dBTP only when
// printed.
struct ReferenceResult
{
    double lufs = 0;
    double truePeak = 0;
};

ReferenceResult libebur128(const std::filesystem::path& file)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr)
        std::exit(1);
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(info.channels), static_cast<unsigned long>(info.samplerate),
                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    std::vector<float> buf(static_cast<std::size_t>(kBlock) * static_cast<std::size_t>(info.channels));
    for (;;)
    {
        // A return of zero marks the end of the file. Any non-positive count ends the loop.
        const auto got = sf_readf_float(sf, buf.data(), kBlock);
        if (got <= 0)
            break;
        ebur128_add_frames_float(st, buf.data(), static_cast<std::size_t>(got));
    }
    sf_close(sf);
    ReferenceResult r;
    ebur128_loudness_global(st, &r.lufs);
    // Keeps the largest linear peak over all channels, matching the single figure that our
    // measurement reports.
    for (unsigned c = 0; c < static_cast<unsigned>(info.channels); ++c)
    {
        double tp = 0;
        double sp = 0;
        ebur128_true_peak(st, c, &tp);
        ebur128_sample_peak(st, c, &sp);
        // As ours: a true peak is never below a sample the file holds.
        r.truePeak = std::max({r.truePeak, tp, sp});
    }
    ebur128_destroy(&st);
    return r;
}

// ru_maxrss is the lifetime peak in KiB on Linux and never falls. Any later reading therefore also
// covers everything the process did before it, file generation included.
long maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument makes atof or atoi return 0. Rounds is held at 1 or more so that
    // every time below is set at least once.
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // 10 minutes gives 10 × 60 × 48,000 = 28,800,000 frames.
    const auto frames = static_cast<long long>(minutes * 60.0 * kRate);
    // The process id in the folder name keeps runs that happen at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() / ("quorvale-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "programme.wav";
    std::printf("Generating %.1f min stereo 48 kHz 24-bit WAV (%lld frames)...\n", minutes, frames);
    if (!writeProgramme(file, frames))
    {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }

    quorvale::audio::AudioFormatRegistry registry;
    quorvale::LevelAnalyzer analyzer(registry);
    quorvale::LevelMeasureOptions options;
    options.mode = quorvale::TargetLevelMode::lufs;
    options.measureTruePeak = true;
    options.computeWaveform = true;
    options.silenceThresholdDbfs = -60.0f;

    readerOnly(registry, file); // page cache warm-up
    const long rssBefore = maxRssKiB();
    // Rounds alternate between the three, so a busy machine slows each of them alike; the best
    // round of each counts.
    quorvale::LevelMeasurement ours;
    ReferenceResult ref;
    // Starting at 1e30 ensures the first round's time always replaces the initial value.
    double tReader = 1e30;
    double tOurs = 1e30;
    double tRef = 1e30;
    long rssOurs = 0;
    for (int r = 0; r < rounds; ++r)
    {
        tReader = std::min(tReader, seconds([&] { readerOnly(registry, file); }));
        tOurs = std::min(tOurs, seconds([&] { ours = analyzer.measure(file, options); }));
        // This is read before the same round's libebur128 call. Because the peak only rises, from
        // the second round onward it also covers earlier libebur128 runs.
        rssOurs = maxRssKiB();
        tRef = std::min(tRef, seconds([&] { ref = libebur128(file); }));
    }

    // Millions of frames; for example, 28.8 Mframes measured in 2 s prints as 14.4 Mframes/s.
    const double mf = static_cast<double>(frames) / 1e6;
    std::printf("\n%-34s %10s %14s\n", "", "seconds", "Mframes/s");
    std::printf("%-34s %10.3f %14.1f\n", "reader alone (decode floor)", tReader, mf / tReader);
    std::printf("%-34s %10.3f %14.1f\n", "measure (LUFS + true peak + wave)", tOurs, mf / tOurs);
    std::printf("%-34s %10.3f %14.1f\n", "libebur128 (I + true peak)", tRef, mf / tRef);
    std::printf("\nthroughput ratio measure / libebur128: %.2fx (target >= 4x)\n", tRef / tOurs);
    std::printf("measure / reader alone:                %.2f of the decode floor's speed\n", tReader / tOurs);
    std::printf(
        "\nresults: ours %.4f LUFS, %.4f dBTP (sample peak %.4f dBFS); libebur128 %.4f LUFS, %.4f dBTP\n",
        ours.lufs, ours.peakDb, ours.samplePeakDb, ref.lufs, 20 * std::log10(ref.truePeak));
    std::printf("max RSS after our runs: %ld KiB (before: %ld KiB)\n", rssOurs, rssBefore);
    std::filesystem::remove_all(dir);
    // The exit status depends only on whether our measurement was valid; the timings never affect
    // it.
    return ours.valid ? 0 : 1;
}
