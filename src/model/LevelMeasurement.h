#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvale
{

// The result of measuring one audio file. Levels use -100 dB for "no level".
struct LevelMeasurement
{
    double rms = 0.0;             // linear RMS of the active samples (RMS mode only)
    double rmsDb = -100.0;        // dBFS (RMS mode only)
    double lufs = -100.0;         // integrated loudness, LUFS (loudness mode only)
    double peak = 0.0;            // linear peak used for planning: the larger of true and sample peak when
                                  // true peak is measured, else the sample peak
    double peakDb = -100.0;       // dBTP for true peak, dBFS for sample peak
    double samplePeakDb = -100.0; // dBFS; never replaced by the true peak
    bool valid = false;
    bool asLufs = false;
    bool lufsApproximate = false;    // ungated: shorter than 400 ms
    bool silent = false;             // the failure means nothing lies above the threshold or gates
    std::int64_t clippedSamples = 0; // samples (all channels) with magnitude >= 1.0 after gain/clamp
    std::string error;               // fixed English failure text
    std::vector<float> waveform;     // 512 values in [0, 1] when asked for
    // Loudness mode with a gated result only; absent when the audio is too short for the window.
    std::optional<double> loudnessRange;    // LU (EBU Tech 3342), from 3 s
    std::optional<double> maxMomentaryLufs; // LUFS, loudest 400 ms
    std::optional<double> maxShortTermLufs; // LUFS, loudest 3 s, from 3 s
    bool dualMono = false;                  // when asked for: stereo whose two channels match within -90 dBFS

    // The level: `lufs` in loudness mode, else `rmsDb`.
    double levelDb() const { return asLufs ? lufs : rmsDb; }
};

} // namespace quorvale
