/*
 * Drives BatchProcessor::processFile on generated sources and checks what it writes: the output
 * subtype chosen from source depth, setting and format, the dither that applies or does not, exact
 * copies at unity gain, float scaling and integer clipping, output paths, and concurrent renders
 * into shared folders. Each render builds its own registry and processor, so renders share no
 * state except the files on disk. Sources come from the audio fixtures, and results are compared
 * as decoded samples or raw bytes.
 */
#include "ExportFixtures.h"
#include "export/BatchProcessor.h"
#include "model/Decibels.h"
#include "support/AudioFixtures.h"
#include "support/ExportChecks.h"
#include "support/TempDir.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sndfile.h>
#include <thread>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{

struct Render
{
    bool ok = false;
    std::string error;
    fs::path output;
};

// Runs one render with no progress callback and collects the success flag, the error text and the
// written path.
Render render(const FileEntry& entry, const AppSettings& settings, double gain, const fs::path& importFolder)
{
    const audio::AudioFormatRegistry registry;
    const BatchProcessor processor(registry);
    Render r;
    r.ok = processor.processFile(entry, settings, importFolder, gain, r.error, nullptr, r.output);
    return r;
}

// Masks away the endian bits, leaving the major type and subtype: for example, WAV with PCM_24
// compares equal whatever byte order readAudio reports.
int subtypeOf(const fs::path& file)
{
    int format = 0;
    readAudio(file, nullptr, &format);
    return format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK);
}

// Maps normalised samples back to integer codes by scaling by 2^(bits-1) and rounding: at 16 bits,
// 0.5 becomes 16384 and -1.0 becomes -32768.
std::vector<long> asIntegers(const std::vector<float>& samples, int bits)
{
    std::vector<long> out;
    out.reserve(samples.size());
    for (const float s : samples)
        out.push_back(std::lrint(static_cast<double>(s) * std::ldexp(1.0, bits - 1)));
    return out;
}

} // namespace

TEST(Render, BitDepthFollowsSourceSettingAndFormat)
{
    struct Case
    {
        const char* name;
        int sourceFormat;
        ExportFormat format;
        ExportBitDepth depth;
        int expectedFormat;
        bool dithered; // at gain 1.0 with dither on
    };
    // Per the table, FLAC caps at 24 bits, WAV writes 32 bits as float, and AIFF writes 32-bit
    // integers. Dither is expected whenever the integer depth changes, never when it stays the
    // same (8-bit unsigned to 8-bit signed counts as the same), and never for float output.
    const Case cases[] = {
        {"float WAV, source depth, WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ExportFormat::wav,
         ExportBitDepth::source, SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"32-bit integer WAV, source depth, WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_32, ExportFormat::wav,
         ExportBitDepth::source, SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"16-bit, 32 bits, FLAC", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ExportFormat::flac,
         ExportBitDepth::bits32, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
        {"16-bit, 32 bits, AIFF", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ExportFormat::aiff,
         ExportBitDepth::bits32, SF_FORMAT_AIFF | SF_FORMAT_PCM_32, true},
        {"16-bit, 32 bits, WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ExportFormat::wav, ExportBitDepth::bits32,
         SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"8-bit, source depth, FLAC", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, ExportFormat::flac,
         ExportBitDepth::source, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"8-bit, source depth, AIFF", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, ExportFormat::aiff,
         ExportBitDepth::source, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, false},
        {"8-bit, source depth, WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, ExportFormat::wav,
         ExportBitDepth::source, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, false},
        {"24-bit FLAC, 16 bits, WAV", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ExportFormat::wav,
         ExportBitDepth::bits16, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"16-bit AIFF, source depth, FLAC", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ExportFormat::flac,
         ExportBitDepth::source, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"24-bit, 24 bits, AIFF", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ExportFormat::aiff,
         ExportBitDepth::bits24, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, false},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The extension follows the source container, so the FLAC-sourced case gets a .flac name.
        const auto source = dir / "in" /
                            (std::string(c.name) +
                             ((c.sourceFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac" : ".wav"));
        // 0.25 s at 44100 Hz gives the 11025 frames checked below.
        writeAudio(source, sine(2, 44100, 0.25, 997, 0.5), 44100, c.sourceFormat);
        const auto before = readFile(source);
        auto entry = exportEntry(source, dir / "in");

        AppSettings settings = exportSettings(dir / "dithered");
        settings.exportFormat = c.format;
        settings.exportBitDepth = c.depth;
        const auto dithered = render(entry, settings, 1.0, dir / "in");
        ASSERT_TRUE(dithered.ok) << dithered.error;
        EXPECT_EQ(subtypeOf(dithered.output), c.expectedFormat);
        double rate = 0;
        const auto samples = readAudio(dithered.output, &rate);
        EXPECT_EQ(rate, 44100.0);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].size(), 11025u);

        // Same entry and format with dither off, into a separate folder, so the two outputs can be
        // compared directly.
        settings.outputDirectory = dir / "plain";
        settings.ditherOnExport = false;
        const auto plain = render(entry, settings, 1.0, dir / "in");
        ASSERT_TRUE(plain.ok) << plain.error;
        // Files are compared after withoutPeakTime, so only a sample difference, which is the
        // dither, can make them differ.
        EXPECT_EQ(withoutPeakTime(readFile(dithered.output)) != withoutPeakTime(readFile(plain.output)),
                  c.dithered);
        // Rendering must never modify the source file.
        EXPECT_EQ(readFile(source), before);
    }
}

TEST(Render, GainOfOneCopiesIntegerSamplesExactly)
{
    TempDir dir;
    // Each pair keeps its integer depth across containers, where the table above expects no
    // dither, so the samples must survive unchanged.
    const std::pair<int, ExportFormat> cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, ExportFormat::wav},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ExportFormat::flac},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ExportFormat::wav},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, ExportFormat::aiff},
    };
    int n = 0;
    for (const auto& [sourceFormat, format] : cases)
    {
        SCOPED_TRACE(n);
        const auto source = dir / "in" / ("src" + std::to_string(n++) + ".x");
        // Full-scale noise reaches both extremes of the integer range.
        writeAudio(source, noise(2, 48000, 1.5, 1.0, 7), 48000, sourceFormat);
        auto settings = exportSettings(dir / "out");
        settings.exportFormat = format;
        const auto r = render(exportEntry(source, dir / "in"), settings, 1.0, dir / "in");
        ASSERT_TRUE(r.ok) << r.error;
        // Decoded samples are compared rather than bytes, because the containers differ.
        EXPECT_EQ(readAudio(r.output), readAudio(source));
    }
}

TEST(Render, RepeatedDitheredExportsAreByteIdentical)
{
    TempDir dir;
    const auto source = dir / "in/Vox.wav";
    writeAudio(source, sine(2, 48000, 2.0, 220, 0.3), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto entry = exportEntry(source, dir / "in");
    // A gain of +1 dB changes every sample, so dither has something to decorrelate.
    const double gain = decibelsToGain(1.0);
    // The two renders use separate processors, so equal bytes show that the dither sequence
    // restarts from the same seed on every render.
    const auto first = render(entry, exportSettings(dir / "a"), gain, dir / "in");
    const auto second = render(entry, exportSettings(dir / "b"), gain, dir / "in");
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(readFile(first.output), readFile(second.output));

    auto undithered = exportSettings(dir / "c");
    undithered.ditherOnExport = false;
    const auto third = render(entry, undithered, gain, dir / "in");
    ASSERT_TRUE(third.ok);
    // Switching dither off must change the bytes; otherwise the equality above would not show
    // anything about dither.
    EXPECT_NE(readFile(first.output), readFile(third.output));
}

namespace
{

// The dither as it is defined, in LSB units of the output: two draws per sample, channel by
// channel within each 65536-frame block.
std::vector<std::vector<double>> expectedDither(std::size_t channels, std::size_t frames, int bits)
{
    // The fixed seed the renderer's dither is expected to use; a different seed makes the
    // comparisons below fail.
    std::mt19937 generator(0x5EED1234);
    // One LSB of a ±1.0 full-scale signal at this depth: 2^-15 at 16 bits, 2^-31 at 32.
    const double lsb = std::ldexp(1.0, 1 - bits);
    std::vector<std::vector<double>> out(channels, std::vector<double>(frames));
    // Draw order is block-major: for 70000 frames and two channels, channel 0 takes frames
    // 0–65535, then channel 1 takes the same frames, then channel 0 takes 65536–69999, and then
    // channel 1 does.
    for (std::size_t start = 0; start < frames; start += 65536)
        for (auto& channel : out)
            for (std::size_t i = start; i < std::min(frames, start + 65536); ++i)
            {
                // Each draw maps a 32-bit output to [-0.5, 0.5); the sum of two draws is
                // triangular over (-1, 1) LSB.
                const double a = -0.5 + generator() * std::ldexp(1.0, -32);
                const double b = -0.5 + generator() * std::ldexp(1.0, -32);
                // The value goes through float at full scale, as a float intermediate would round
                // it, then back to LSB units.
                channel[i] = static_cast<double>(static_cast<float>((a + b) * lsb)) / lsb;
            }
    return out;
}

} // namespace

TEST(Render, DitherIsSeededTriangularNoiseOfOneLsb)
{
    // Silence scaled by a gain is still silence, so the written samples are the dither alone.
    TempDir dir;
    const auto source = dir / "in/Silence.wav";
    // More than one 65536-frame block, so the block-by-block draw order is exercised.
    constexpr std::size_t frames = 70000;
    writeAudio(source, Channels(2, std::vector<float>(frames, 0.0f)), 48000,
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto entry = exportEntry(source, dir / "in");

    // 32-bit integer AIFF keeps the dither's own resolution: every sample is the rounded dither value.
    auto settings = exportSettings(dir / "aiff");
    settings.exportFormat = ExportFormat::aiff;
    settings.exportBitDepth = ExportBitDepth::bits32;
    const auto wide = render(entry, settings, decibelsToGain(1.0), dir / "in");
    ASSERT_TRUE(wide.ok) << wide.error;
    const auto written = readAudio(wide.output);
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(written[0].size(), frames);
    // Every expected value lies in (-1, 1) LSB, so each rounds to -1, 0 or 1, and values + 1
    // indexes the three-slot histogram.
    const auto expected = expectedDither(2, frames, 32);
    std::array<std::size_t, 3> histogram{};
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto values = asIntegers(written[c], 32);
        for (std::size_t i = 0; i < frames; ++i)
        {
            // At 32 bits each written integer must equal the rounded dither exactly, frame by
            // frame.
            ASSERT_EQ(values[i], std::lrint(expected[c][i])) << "channel " << c << " frame " << i;
            ++histogram[static_cast<std::size_t>(values[i] + 1)];
        }
    }
    // Triangular over +/-1 LSB: three quarters round to 0, an eighth to each side.
    EXPECT_NEAR(histogram[0] / (2.0 * frames), 0.125, 0.01);
    EXPECT_NEAR(histogram[1] / (2.0 * frames), 0.75, 0.01);
    EXPECT_NEAR(histogram[2] / (2.0 * frames), 0.125, 0.01);

    // At 16 bits the same draws scale to the 16-bit LSB; each written sample is the dither quantised.
    const auto narrow = render(entry, exportSettings(dir / "wav"), decibelsToGain(1.0), dir / "in");
    ASSERT_TRUE(narrow.ok) << narrow.error;
    const auto narrowWritten = readAudio(narrow.output);
    const auto narrowExpected = expectedDither(2, frames, 16);
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto values = asIntegers(narrowWritten[c], 16);
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_LT(std::fabs(static_cast<double>(values[i]) - narrowExpected[c][i]), 1.0)
                << "channel " << c << " frame " << i;
    }
}

TEST(Render, GainScalesAndIntegerOutputSaturates)
{
    TempDir dir;
    const auto source = dir / "in/Loud.wav";
    writeAudio(source, sine(1, 48000, 1.0, 100, 0.9), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto input = readAudio(source)[0];
    const auto entry = exportEntry(source, dir / "in");
    // +6 dB is about ×1.995, so the 0.9 sine peaks near 1.796, well past full scale.
    const double gain = decibelsToGain(6.0);
    // The renderer is expected to multiply in float, so expected values use the same float
    // product.
    const float gainF = static_cast<float>(gain);

    auto settings = exportSettings(dir / "int");
    settings.ditherOnExport = false;
    const auto integer = render(entry, settings, gain, dir / "in");
    ASSERT_TRUE(integer.ok) << integer.error;
    const auto clipped = readAudio(integer.output)[0];
    ASSERT_EQ(clipped.size(), input.size());
    std::size_t saturated = 0;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // The integer output must equal the clamped product; the tolerance 1/8388608 = 2^-23 is
        // one LSB of 24-bit output.
        const double wanted = std::clamp(static_cast<double>(input[i] * gainF), -1.0, 1.0);
        ASSERT_NEAR(clipped[i], wanted, 1.0 / 8388608) << i;
        saturated += std::fabs(clipped[i]) >= 0.9999 ? 1 : 0;
    }
    // |1.796·sin| reaches 1 whenever |sin| ≥ 0.557, about 62% of the time, or roughly 30000 of the
    // 48000 samples, so 1000 is a loose floor.
    EXPECT_GT(saturated, 1000u); // a wrapped sample would have jumped to the other sign instead

    settings.outputDirectory = dir / "float";
    // 32 bits in WAV is float, as the first test's table shows, so nothing is clamped.
    settings.exportBitDepth = ExportBitDepth::bits32;
    const auto floating = render(entry, settings, gain, dir / "in");
    ASSERT_TRUE(floating.ok) << floating.error;
    const auto beyond = readAudio(floating.output)[0];
    ASSERT_EQ(beyond.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(beyond[i], input[i] * gainF) << i;
    EXPECT_GT(*std::max_element(beyond.begin(), beyond.end()), 1.7f);
}

TEST(Render, ReplacesAnExistingOutputAndLeavesNothingElse)
{
    TempDir dir;
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.5, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    auto entry = exportEntry(source, dir / "in");
    const auto settings = exportSettings(dir / "out");
    // The output folder is named from the import folder plus "_leveled_-18.0RMS", with the
    // source's relative path inside it.
    const auto expectedOutput = dir / "out/in_leveled_-18.0RMS/Kick.wav";
    writeFile(expectedOutput, "an old export that must be replaced");

    const auto r = render(entry, settings, 1.0, dir / "in");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, expectedOutput);
    EXPECT_EQ(readAudio(r.output), readAudio(source));
    // Only that folder and that file: the old content is replaced and no temporary file is left
    // beside it.
    EXPECT_EQ(listTree(dir / "out"),
              (std::vector<std::string>{"in_leveled_-18.0RMS", "in_leveled_-18.0RMS/Kick.wav"}));
}

TEST(Render, AssignedOutputPathIsUsedWithTheFormatsExtension)
{
    TempDir dir;
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.5, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    auto entry = exportEntry(source, dir / "in");
    entry.outputPath = (dir / "elsewhere/deep/Kick_leveled_2.wav").string();
    auto settings = exportSettings(dir / "out");
    settings.exportFormat = ExportFormat::flac;
    const auto r = render(entry, settings, 1.0, dir / "in");
    ASSERT_TRUE(r.ok) << r.error;
    // The assigned path is used as given, except that its extension follows the chosen format.
    EXPECT_EQ(r.output, dir / "elsewhere/deep/Kick_leveled_2.flac");
    EXPECT_EQ(subtypeOf(r.output), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // The configured output directory is not even created when the entry carries its own path.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Render, KeepNamingBesideTheSourceNeverTouchesIt)
{
    TempDir dir;
    // The source already sits in a folder named like the output folder this import would produce.
    const auto source = dir / "in/Vox_leveled_-18.0RMS/Lead.wav";
    writeAudio(source, sine(1, 48000, 0.5, 300, 0.25), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto before = readFile(source);
    auto entry = exportEntry(source, dir / "in/Vox");
    entry.relativePath = "Lead.wav";
    const auto r = render(entry, exportSettings(dir / "in"), decibelsToGain(-3.0), dir / "in/Vox");
    ASSERT_TRUE(r.ok) << r.error;
    // The output lands in that same folder, so the name gains "_leveled" rather than overwriting
    // Lead.wav.
    EXPECT_EQ(r.output, dir / "in/Vox_leveled_-18.0RMS/Lead_leveled.wav");
    EXPECT_EQ(readFile(source), before);
}

TEST(Render, WorkersShareNewFoldersWithoutFailingEachOther)
{
    TempDir dir;
    std::vector<FileEntry> entries;
    for (int i = 0; i < 6; ++i)
    {
        const auto source = dir / "in/Deep/Er/src" / ("t" + std::to_string(i) + ".wav");
        writeAudio(source, sine(1, 48000, 0.2, 200 + i, 0.25), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        entries.push_back(exportEntry(source, dir / "in"));
    }
    const auto settings = exportSettings(dir / "out");
    // Pre-sized so each thread writes only its own slot; results are read only after every join.
    std::vector<Render> results(entries.size());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < entries.size(); ++i)
        workers.emplace_back([&, i] { results[i] = render(entries[i], settings, 0.5, dir / "in"); });
    for (auto& w : workers)
        w.join();
    for (const auto& r : results)
    {
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.output.parent_path(), dir / "out/in_leveled_-18.0RMS/Deep/Er/src");
    }
}
