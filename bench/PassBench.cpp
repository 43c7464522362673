// The four passes `quorvale-cli level` makes over one file, timed one by one on a generated file:
//   analyse   measure the source (LUFS, true peak, waveform)
//   preview   measure the source with a gain, clamped
//   render    write the leveled copy (gain, dither, 24-bit WAV)
//   verify    measure the written file, clamped
//   reader    our reader alone, for scale
// Best of a few rounds each, with the files in the page cache; the helper-thread budget applies as in
// the application (one worker here).
// Usage: bench_passes [seconds] [rounds]
#include "analysis/LevelAnalyzer.h"
#include "audio/AudioFileReader.h"
#include "model/AppSettings.h"
#include "model/FileEntry.h"
#include "export/BatchProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sndfile.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
// All passes and the plain reader move through the file in blocks of kBlock frames.
constexpr int kRate = 48000;
constexpr int kBlock = 65536;

// Pink-ish noise on the left, a tremolo sine on the right, as the end-to-end benchmark makes them.
bool writeSource(const std::filesystem::path& file, long long frames)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        return false;
    // The fixed seed makes each run produce the same source file.
    std::mt19937 rng(99);
    std::normal_distribution<float> white(0.0f, 0.1f);
    std::vector<float> buf(static_cast<std::size_t>(kBlock) * 2);
    float lp = 0.0f;
    for (long long done = 0; done < frames;)
    {
        const long long n = std::min<long long>(kBlock, frames - done);
        for (long long i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(done + i) / kRate;
            lp += 0.2f * (white(rng) - lp);
            buf[static_cast<std::size_t>(2 * i)] = lp;
            // The tremolo factor ranges from 0.5 to 1, so the 233 Hz tone's amplitude swings
            // between 0.15 and 0.3.
            buf[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(
                0.3 * (0.75 + 0.25 * std::sin(2.0 * t)) * std::sin(2.0 * 3.14159265 * 233.0 * t));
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

// Runs `run` the given number of times and returns the fastest wall time. With zero rounds it
// would return 1e30, which main prevents by keeping rounds at 1 or more.
template <typename F> double best(int rounds, F&& run)
{
    double fastest = 1e30;
    for (int r = 0; r < rounds; ++r)
    {
        const auto start = Clock::now();
        run();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace quorvale;
    // 180 s gives 8,640,000 frames: 131 full blocks and a final one of 54,784 frames.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 180.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const auto frames = static_cast<long long>(seconds * kRate);
    const auto dir = std::filesystem::temp_directory_path() / ("quorvale-passes-" + std::to_string(getpid()));
    // The source sits under "in", and that folder is later passed to processFile as the base for
    // the entry's relative path "take.wav".
    std::filesystem::create_directories(dir / "in");
    const auto source = dir / "in" / "take.wav";
    if (!writeSource(source, frames))
    {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }

    const audio::AudioFormatRegistry registry;
    const LevelAnalyzer analyzer(registry);
    LevelMeasureOptions analyse;
    analyse.mode = TargetLevelMode::lufs;
    analyse.measureTruePeak = true;
    analyse.computeWaveform = true;
    // The preview drops the waveform, clamps, and applies the same 0.7 gain that the render uses
    // below. The verify pass keeps that clamping but applies no gain, so it measures the written
    // file as it is.
    LevelMeasureOptions preview = analyse;
    preview.computeWaveform = false;
    preview.clipToFullScale = true;
    preview.gain = 0.7;
    LevelMeasureOptions verify = preview;
    verify.gain = 1.0;

    // The entry is filled in directly rather than produced by an import, because the analysis is
    // timed separately above.
    FileEntry entry;
    entry.file = source;
    entry.relativePath = "take.wav";
    entry.status = EntryStatus::analyzed;
    AppSettings settings;
    settings.outputDirectory = (dir / "out").string();
    settings.exportBitDepth = ExportBitDepth::bits24;
    const BatchProcessor processor(registry);
    std::filesystem::path written;
    std::string error;

    // Two buffers of kBlock floats match the two channels that writeSource generates. The loop
    // bound comes from main's frame count, not from the reader.
    const auto readAll = [&]
    {
        auto reader = registry.createReaderFor(source);
        std::vector<float> buffer(2 * kBlock);
        float* ptrs[2] = {buffer.data(), buffer.data() + kBlock};
        for (std::int64_t pos = 0; pos < frames; pos += kBlock)
            reader->read(ptrs, pos, static_cast<int>(std::min<std::int64_t>(kBlock, frames - pos)));
    };
    // This first read only loads the file into the page cache; it is not timed.
    readAll(); // page cache
    const double tReader = best(rounds, readAll);
    const double tAnalyse = best(rounds, [&] { analyzer.measure(source, analyse); });
    const double tPreview = best(rounds, [&] { analyzer.measure(source, preview); });
    bool rendered = true;
    const double tRender =
        best(rounds,
             [&] {
                 // After a failed round, && skips processFile in the remaining rounds, and the
                 // failure is reported below instead of timed.
                 rendered = rendered &&
                            processor.processFile(entry, settings, dir / "in", 0.7, error, nullptr, written);
             });
    if (!rendered)
    {
        std::fprintf(stderr, "render failed: %s\n", error.c_str());
        return 1;
    }
    // This must run after the render, because it measures the path that processFile stored in
    // `written`.
    const double tVerify = best(rounds, [&] { analyzer.measure(written, verify); });

    const double mf = static_cast<double>(frames) / 1e6;
    std::printf("%.0f s stereo 48 kHz 24-bit, best of %d:\n", seconds, rounds);
    std::printf("  %-10s %8.3f s %8.1f Mframes/s\n", "reader", tReader, mf / tReader);
    std::printf("  %-10s %8.3f s %8.1f Mframes/s\n", "analyse", tAnalyse, mf / tAnalyse);
    std::printf("  %-10s %8.3f s %8.1f Mframes/s\n", "preview", tPreview, mf / tPreview);
    std::printf("  %-10s %8.3f s %8.1f Mframes/s\n", "render", tRender, mf / tRender);
    std::printf("  %-10s %8.3f s %8.1f Mframes/s\n", "verify", tVerify, mf / tVerify);
    // The sum leaves out the reader, which is shown only for scale.
    std::printf("  four passes: %.3f s\n", tAnalyse + tPreview + tRender + tVerify);
    std::filesystem::remove_all(dir);
    return 0;
}
