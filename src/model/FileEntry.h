#pragma once

#include "Enums.h"
#include "ProcessedMetrics.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvale
{

// One imported audio file with everything known about it. A plain value, copied to jobs.
struct FileEntry
{
    std::filesystem::path file; // the source file; never changes after import
    std::string relativePath;   // shown to the user
    std::string groupKey;       // the group in group gain mode
    double groupLevelDb = -100.0;
    double userOffsetDb = 0.0; // -24…+24 dB
    bool excluded = false;
    double measuredLevelDb = -100.0; // LUFS when measuredAsLufs, else dBFS RMS
    bool measuredAsLufs = false;
    bool measuredLufsApproximate = false;
    double measuredPeakDb = -100.0;
    // As measured: loudness mode only, absent for RMS, failed or too short measurements.
    std::optional<double> loudnessRange;    // LU
    std::optional<double> maxMomentaryLufs; // LUFS
    std::optional<double> maxShortTermLufs; // LUFS
    bool dualMono = false;                  // stereo with both channels the same within -90 dBFS
    double appliedGainDb = 0.0;
    double predictedPeakDb = -100.0;
    ProcessedMetrics processed; // the preview render re-measured in memory
    ProcessedMetrics exported;  // the exported file re-measured
    std::string outputPath;
    EntryStatus status = EntryStatus::pending;
    std::string statusMessage;
    bool isSilentTrack = false;
    std::string targetLabel;
    std::vector<float> waveformPeaks;
    // The source's size and modification time when it was measured (size -1: not measured yet). A render
    // checks them first, so a file changed since is never leveled with a gain planned for its old content.
    std::int64_t sourceSize = -1;
    std::int64_t sourceModifiedNs = 0; // nanoseconds since the epoch

    // Both metric records back to their defaults and the output path emptied: a new plan or
    // measurement invalidates earlier previews and exports.
    void resetResults()
    {
        processed.reset();
        exported.reset();
        outputPath.clear();
    }
};

} // namespace quorvale
