#include "analysis/LevelAnalyzer.h"

#include "analysis/DualMonoDetector.h"
#include "analysis/LevelKernel.h"
#include "analysis/LufsAnalyzer.h"
#include "analysis/TruePeakAnalyzer.h"
#include "audio/HelperThread.h"
#include "model/Decibels.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace quorvale
{
namespace
{
constexpr int kBlockFrames = 65536;
constexpr int kWaveformBuckets = 512;
constexpr const char* kNoActiveAudio = "No active audio above silence threshold";

double toDbSingle(double linear)
{
    return static_cast<double>(gainToDecibelsF(static_cast<float>(linear)));
}

// One channel's samples of a block; `firstFrame` is the file position of samples[0]. Buckets are
// fed only below `bucketLimit` frames.
void accumulate(const float* samples, int n, double threshold, detail::LevelSums& stats, double* buckets,
                std::int64_t firstFrame, std::int64_t framesPerBucket, std::int64_t bucketLimit)
{
    if (buckets == nullptr)
    {
        detail::accumulateLevels(samples, n, threshold, stats, nullptr);
        return;
    }
    int i = 0;
    while (i < n)
    {
        const std::int64_t frame = firstFrame + i;
        if (frame >= bucketLimit)
        {
            detail::accumulateLevels(samples + i, n - i, threshold, stats, nullptr);
            return;
        }
        const std::int64_t bucket = frame / framesPerBucket;
        const int run =
            static_cast<int>(std::min<std::int64_t>(n - i, (bucket + 1) * framesPerBucket - frame));
        detail::accumulateLevels(samples + i, run, threshold, stats, buckets + bucket);
        i += run;
    }
}

void applyGainAndClamp(float* samples, int n, bool multiply, float gain, bool clamp)
{
    if (multiply)
        for (int i = 0; i < n; ++i)
            samples[i] *= gain;
    if (clamp)
        for (int i = 0; i < n; ++i)
            samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}
} // namespace

bool isSilenceFailure(std::string_view error)
{
    return error == kNoActiveAudio || error == "No audio above LUFS absolute gate (-70 LKFS)" ||
           error == "No audio above LUFS relative gate" || error == "No measurable LUFS blocks";
}

LevelMeasurement LevelAnalyzer::measure(const std::filesystem::path& file,
                                        const LevelMeasureOptions& options) const
{
    audio::AudioFileInfo ignored;
    return measure(file, options, ignored);
}

LevelMeasurement LevelAnalyzer::measure(const std::filesystem::path& file, const LevelMeasureOptions& options,
                                        audio::AudioFileInfo& fileInfo) const
{
    LevelMeasurement result;
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
    {
        result.error = "File not found";
        return result;
    }
    auto reader = formats.createReaderFor(file);
    if (!reader)
    {
        result.error = "Unsupported or unreadable format";
        return result;
    }
    const audio::AudioFileInfo info = reader->info();
    fileInfo = info;
    if (info.channels < 1 || info.lengthFrames < 1)
    {
        result.error = "File has no samples";
        return result;
    }
    const int channels = info.channels;
    const double rate = info.sampleRate;
    const std::int64_t length = info.lengthFrames;

    const double threshold = static_cast<double>(decibelsToGainF(options.silenceThresholdDbfs));

    std::vector<double> buckets;
    std::int64_t framesPerBucket = 1;
    std::int64_t bucketLimit = 0;
    if (options.computeWaveform)
    {
        buckets.assign(kWaveformBuckets, 0.0);
        framesPerBucket = std::max<std::int64_t>(1, length / kWaveformBuckets);
        bucketLimit = framesPerBucket * kWaveformBuckets;
    }

    // A stream left unprepared (no positive rate) answers "Invalid sample rate" when finished.
    TruePeakAnalyzer::Stream truePeak;
    const bool measureTruePeak = options.measureTruePeak;
    if (measureTruePeak && rate > 0.0)
        truePeak.prepare(channels, rate);
    LufsAnalyzer::Stream loudness;
    const bool lufsMode = options.mode == TargetLevelMode::lufs;
    if (lufsMode && rate > 0.0)
        loudness.prepare(channels, rate);

    const bool multiply = std::fabs(options.gain - 1.0) > 1e-9;
    const bool process = multiply || options.clipToFullScale;
    const auto gain = static_cast<float>(options.gain);
    detail::LevelSums stats;

    // With a hardware thread to spare, part of the work on each block runs on a helper one block
    // behind the reading, in two alternating buffers: in loudness mode the loudness filter (whose
    // recursion runs sample by sample and cannot be made cheaper) and the statistics, while this
    // thread reads, applies the gain and feeds the true peak; in RMS mode the true peak. Each part
    // still sees every block in order, so the results are the same.
    const audio::FileWorkScope working;
    auto started = measureTruePeak || lufsMode ? audio::HelperThread::tryStart() : nullptr;
    const int bufferCount = started ? 2 : 1;
    std::vector<float> buffer(static_cast<std::size_t>(bufferCount) * static_cast<std::size_t>(channels) *
                              kBlockFrames);
    std::vector<std::vector<float*>> channelPointers(static_cast<std::size_t>(bufferCount),
                                                     std::vector<float*>(static_cast<std::size_t>(channels)));
    for (int b = 0; b < bufferCount; ++b)
        for (int c = 0; c < channels; ++c)
            channelPointers[static_cast<std::size_t>(b)][static_cast<std::size_t>(c)] =
                buffer.data() + (static_cast<std::size_t>(b) * static_cast<std::size_t>(channels) +
                                 static_cast<std::size_t>(c)) *
                                    kBlockFrames;

    const auto gatherStatistics = [&](float* const* block, int n, std::int64_t position)
    {
        for (int c = 0; c < channels; ++c)
            accumulate(block[c], n, threshold, stats, buckets.empty() ? nullptr : buckets.data(), position,
                       framesPerBucket, bucketLimit);
    };
    const auto handedOver = [&](float* const* block, int n, std::int64_t position)
    {
        if (lufsMode)
        {
            gatherStatistics(block, n, position);
            loudness.push(block, channels, n);
        }
        else if (measureTruePeak)
        {
            truePeak.push(block, channels, n);
        }
    };
    // The dual-mono scan is a cheap pass over memory the read has just filled; it stays here with
    // the reading.
    DualMonoDetector dualMono;
    const bool detectDualMono = options.detectDualMono && channels == 2;
    const auto keptHere = [&](float* const* block, int n, std::int64_t position)
    {
        if (detectDualMono)
            dualMono.push(block[0], block[1], n);
        if (!lufsMode)
            gatherStatistics(block, n, position);
        else if (measureTruePeak)
            truePeak.push(block, channels, n);
    };
    // Declared after everything its tasks touch, so that on every return it finishes them first.
    auto helper = std::move(started);

    std::uint64_t block = 0;
    for (std::int64_t position = 0; position < length; ++block)
    {
        if (options.cancelFlag != nullptr && options.cancelFlag->load())
        {
            result.error = "Cancelled";
            return result; // the helper finishes its queued blocks before it goes
        }
        const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, length - position));
        float* const* blockPointers = channelPointers[block % static_cast<std::uint64_t>(bufferCount)].data();
        // The buffer's previous block (two back) must be through the helper before it is refilled.
        if (helper && block >= 2)
            helper->waitUntilDone(block - 1);
        if (!reader->read(blockPointers, position, n))
        {
            result.error = "Failed to read audio";
            return result;
        }
        if (process)
            for (int c = 0; c < channels; ++c)
                applyGainAndClamp(blockPointers[c], n, multiply, gain, options.clipToFullScale);
        if (helper && helper->overBudget())
            helper.reset(); // more file work has started than the machine has threads for
        if (helper)
            helper->post([&handedOver, blockPointers, n, position]
                         { handedOver(blockPointers, n, position); });
        else
            handedOver(blockPointers, n, position);
        keptHere(blockPointers, n, position);
        position += n;
    }
    helper.reset(); // every block is through the meters and the statistics

    if (options.computeWaveform)
    {
        std::vector<float> waveform(kWaveformBuckets);
        const double divisor = static_cast<double>(channels) * static_cast<double>(framesPerBucket);
        float largest = 0.0f;
        for (int j = 0; j < kWaveformBuckets; ++j)
        {
            waveform[static_cast<std::size_t>(j)] =
                static_cast<float>(std::sqrt(buckets[static_cast<std::size_t>(j)] / divisor));
            largest = std::max(largest, waveform[static_cast<std::size_t>(j)]);
        }
        if (largest > 0.0f)
            for (auto& v : waveform)
                v /= largest;
        result.waveform = std::move(waveform);
    }

    result.dualMono = detectDualMono && dualMono.isDualMono(stats.peak);
    result.clippedSamples = stats.clipped;
    result.peak = stats.peak;
    result.peakDb = result.samplePeakDb = toDbSingle(stats.peak);

    if (stats.peak < threshold)
    {
        result.silent = true;
        result.error = kNoActiveAudio;
        return result;
    }

    if (measureTruePeak)
    {
        const TruePeakResult tp = truePeak.finish();
        if (!tp.ok)
        {
            result.error = tp.message;
            return result;
        }
        // The interpolation filter reads a lone full-scale sample 0.245 dB low, so the interpolated
        // values alone would let a click at the ceiling pass as under it. A true peak is never below
        // a sample the file holds.
        if (tp.truePeak >= stats.peak)
        {
            result.peak = tp.truePeak;
            result.peakDb = tp.truePeakDb;
        }
    }

    if (lufsMode)
    {
        const LoudnessResult lr = loudness.finish();
        if (lr.ok)
        {
            result.lufs = lr.lufs;
            result.lufsApproximate = lr.ungated;
            result.loudnessRange = lr.profile.loudnessRange;
            result.maxMomentaryLufs = lr.profile.maxMomentaryLufs;
            result.maxShortTermLufs = lr.profile.maxShortTermLufs;
            result.valid = true;
            result.asLufs = true;
        }
        else
        {
            result.error = lr.message;
            result.silent = isSilenceFailure(result.error);
        }
        return result;
    }

    if (stats.active == 0)
    {
        result.silent = true;
        result.error = kNoActiveAudio;
        return result;
    }
    const double meanSquare = stats.sumOfSquares / static_cast<double>(stats.active);
    result.rms = std::sqrt(meanSquare);
    result.rmsDb = toDbSingle(result.rms);
    result.valid = meanSquare > 0.0;
    return result;
}

} // namespace quorvale
