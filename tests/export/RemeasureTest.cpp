/*
 * Renders real files end to end and measures the results again. The source is measured, its
 * numbers go into a FileEntry, GainCalculator::planBatch sets the gain,
 * BatchProcessor::processFile writes the file with that gain as a linear factor, and LevelAnalyzer
 * measures the output once more. ExportReport::classify then judges it. The tests check that the
 * level lands on the target plus the user offset, and that a peak ceiling holds.
 */
#include "ExportFixtures.h"
#include "analysis/LevelAnalyzer.h"
#include "export/BatchProcessor.h"
#include "export/ExportReport.h"
#include "model/Decibels.h"
#include "planning/GainCalculator.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{

// Builds the measuring options from the settings: silence threshold, RMS or LUFS mode, and true
// peak only when the peak warning uses it.
LevelMeasureOptions analyseOptions(const AppSettings& settings)
{
    LevelMeasureOptions options;
    options.silenceThresholdDbfs = settings.silenceThresholdDbfs;
    options.mode = settings.targetMode;
    options.measureTruePeak = settings.useTruePeakForWarning;
    options.computeWaveform = true;
    return options;
}

// As the export job re-measures a written file: clamped to full scale, no waveform.
LevelMeasureOptions verifyOptions(const AppSettings& settings)
{
    auto options = analyseOptions(settings);
    options.clipToFullScale = true;
    options.computeWaveform = false;
    return options;
}

} // namespace

TEST(Remeasure, RenderedFileLandsOnThePlannedLevel)
{
    struct Case
    {
        const char* name;
        TargetLevelMode mode;
        int sourceFormat;
        ExportFormat format;
        ExportBitDepth depth;
        bool noiseSource;
        double amplitude;
        double offsetDb;
    };
    // Each case pairs a libsndfile source format with an export format and bit depth. amplitude is
    // the level of the sine or the noise, and offsetDb is the per-file offset added to the target.
    const Case cases[] = {
        {"RMS, 16-bit WAV, dithered", TargetLevelMode::rms, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         ExportFormat::wav, ExportBitDepth::source, false, 0.05, 0.0},
        {"RMS, noise to 24-bit FLAC, cut", TargetLevelMode::rms, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         ExportFormat::flac, ExportBitDepth::source, true, 0.6, 0.0},
        {"RMS, float source to AIFF, offset", TargetLevelMode::rms, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         ExportFormat::aiff, ExportBitDepth::bits24, false, 0.02, -2.5},
        {"LUFS, 24-bit to 16-bit WAV", TargetLevelMode::lufs, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         ExportFormat::wav, ExportBitDepth::bits16, false, 0.03, 0.0},
        {"LUFS, noise to float WAV", TargetLevelMode::lufs, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         ExportFormat::wav, ExportBitDepth::bits32, true, 0.1, 1.5},
    };
    TempDir dir;
    const audio::AudioFormatRegistry registry;
    const LevelAnalyzer analyzer(registry);
    const BatchProcessor processor(registry);
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AppSettings settings = exportSettings(dir / "out");
        settings.targetMode = c.mode;
        settings.exportFormat = c.format;
        settings.exportBitDepth = c.depth;
        // A distinct name for each case, so no case reads or overwrites another case's files.
        const auto source = dir / "in" / ("take" + std::to_string(n++) + ".src");
        const auto signal =
            c.noiseSource ? noise(2, 48000, 4.0, c.amplitude, 11) : sine(2, 48000, 4.0, 1000, c.amplitude);
        writeAudio(source, signal, 48000, c.sourceFormat);

        const auto measured = analyzer.measure(source, analyseOptions(settings));
        ASSERT_TRUE(measured.valid) << measured.error;
        std::vector<FileEntry> batch{exportEntry(source, dir / "in")};
        // planBatch reads these measured values to set the entry's appliedGainDb, status and
        // predicted peak.
        batch[0].measuredLevelDb = measured.levelDb();
        batch[0].measuredAsLufs = measured.asLufs;
        batch[0].measuredPeakDb = measured.peakDb;
        batch[0].userOffsetDb = c.offsetDb;
        GainCalculator::planBatch(batch, settings);
        const auto& entry = batch[0];
        // Only the plain case: no clamp, no pull-back, no peak over the ceiling.
        ASSERT_EQ(entry.status, EntryStatus::analyzed) << entry.statusMessage;
        // More than 1 dB of gain, so a render that ignored the gain would miss the 0.05 dB
        // tolerance by far.
        ASSERT_GT(std::fabs(entry.appliedGainDb), 1.0);

        std::string error;
        fs::path output;
        // processFile takes a linear factor, so the planned decibels pass through decibelsToGain.
        // A null cancel flag means the render cannot be cancelled.
        ASSERT_TRUE(processor.processFile(entry, settings, dir / "in", decibelsToGain(entry.appliedGainDb),
                                          error, nullptr, output))
            << error;
        const auto remeasured = analyzer.measure(output, verifyOptions(settings));
        ASSERT_TRUE(remeasured.valid) << remeasured.error;
        // For example, the RMS target of -18 dB with the -2.5 dB offset gives -20.5 dB.
        const double target = settings.currentTarget() + c.offsetDb;
        EXPECT_NEAR(remeasured.levelDb(), target, 0.05);
        EXPECT_EQ(remeasured.clippedSamples, 0);

        const auto metrics = ExportReport::classify(remeasured, settings);
        EXPECT_TRUE(metrics.valid);
        // The deviation is measured against the base target, so a correct render deviates by
        // exactly the user offset.
        EXPECT_NEAR(metrics.deviationDb, c.offsetDb, 0.05);
        EXPECT_FALSE(metrics.overCeiling);
        EXPECT_FALSE(metrics.clipped);
    }
}

TEST(Remeasure, TruePeakCeilingHoldsForClicksAndClippedSquares)
{
    // A click or a clipped flat top at the ceiling: planning may not raise it, and the written file
    // is judged within the ceiling because its samples really are.
    const float ceilingLinear = static_cast<float>(std::pow(10.0, -1.0 / 20));
    Channels click = sine(2, 48000, 3.0, 440, 0.02);
    // Two single-sample clicks at the ceiling, one in each channel and of opposite sign, well
    // inside the 144000 frames.
    click[0][50000] = ceilingLinear;
    click[1][90000] = -ceilingLinear;
    Channels square = sine(2, 48000, 3.0, 100, 0.5);
    for (auto& channel : square)
        for (auto& x : channel)
            x = std::clamp(x * 4.0f, -ceilingLinear, ceilingLinear);
    const struct
    {
        const char* name;
        const Channels& signal;
    } cases[] = {{"click", click}, {"clipped square", square}};

    TempDir dir;
    const audio::AudioFormatRegistry registry;
    const LevelAnalyzer analyzer(registry);
    const BatchProcessor processor(registry);
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AppSettings settings = exportSettings(dir / "out");
        settings.useTruePeakForWarning = true;
        settings.enforcePeakCeiling = true;
        settings.peakCeilingDb = -1.0f;
        settings.targetRmsDbfs = 0.0f; // wants far more gain than the ceiling allows
        const auto source = dir / "in" / ("take" + std::to_string(n++) + ".wav");
        writeAudio(source, c.signal, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

        const auto measured = analyzer.measure(source, analyseOptions(settings));
        ASSERT_TRUE(measured.valid) << measured.error;
        // The source already peaks at the ceiling, within rounding, so any positive gain would
        // cross it.
        EXPECT_GE(measured.peakDb, -1.0 - 1e-4);
        std::vector<FileEntry> batch{exportEntry(source, dir / "in")};
        batch[0].measuredLevelDb = measured.levelDb();
        batch[0].measuredAsLufs = measured.asLufs;
        batch[0].measuredPeakDb = measured.peakDb;
        GainCalculator::planBatch(batch, settings);
        const auto& entry = batch[0];
        // Planning must not add gain here, although the 0 dB target asks for far more.
        EXPECT_LE(entry.appliedGainDb, 0.001);
        EXPECT_LE(entry.predictedPeakDb, -1.0 + 0.01);

        std::string error;
        fs::path output;
        ASSERT_TRUE(processor.processFile(entry, settings, dir / "in", decibelsToGain(entry.appliedGainDb),
                                          error, nullptr, output))
            << error;
        const auto remeasured = analyzer.measure(output, verifyOptions(settings));
        ASSERT_TRUE(remeasured.valid) << remeasured.error;
        EXPECT_LE(remeasured.samplePeakDb, -1.0 + 0.001);
        // The reported peak must be at least the sample peak.
        EXPECT_GE(remeasured.peakDb, remeasured.samplePeakDb);
        EXPECT_FALSE(ExportReport::classify(remeasured, settings).overCeiling);
    }
}
