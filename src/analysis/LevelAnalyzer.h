#pragma once

#include "audio/AudioFileReader.h"
#include "model/Enums.h"
#include "model/LevelMeasurement.h"

#include <atomic>
#include <filesystem>
#include <string_view>

namespace quorvale
{

// How to measure one file; filled by the caller for each call.
struct LevelMeasureOptions
{
    float silenceThresholdDbfs = -60.0f;         // samples below this are inactive; -100 or lower: all active
    TargetLevelMode mode = TargetLevelMode::rms; // lufs: integrated loudness; rms: gated RMS
    bool measureTruePeak = false;                // the peak fields then report true peak
    double gain = 1.0;                           // linear gain applied before any statistic
    bool clipToFullScale = false;                // after the gain, clamp to [-1, +1]
    bool computeWaveform = false;                // collect the 512-bucket waveform
    bool detectDualMono = false;                 // stereo: tell whether both channels carry the same samples
    const std::atomic<bool>* cancelFlag = nullptr; // read once per block; true stops the measurement
};

// Measures audio files: gated RMS or integrated loudness (with its range and maxima), sample or
// true peak, clipped samples, a 512-point waveform and dual mono, from one pass over the file.
// Holds only the registry; one analyser per thread.
class LevelAnalyzer
{
public:
    explicit LevelAnalyzer(const audio::AudioFormatRegistry& registry) : formats(registry) {}

    // Any thread that owns this analyser. Never throws for bad input: failures are in `error`.
    LevelMeasurement measure(const std::filesystem::path& file, const LevelMeasureOptions& options) const;
    // The same, also answering what the reader reported about the file (left at its defaults when
    // no reader could be made).
    LevelMeasurement measure(const std::filesystem::path& file, const LevelMeasureOptions& options,
                             audio::AudioFileInfo& fileInfo) const;

private:
    const audio::AudioFormatRegistry& formats;
};

// True for the failure texts that mean "nothing above the threshold or the loudness gates".
bool isSilenceFailure(std::string_view error);

} // namespace quorvale
