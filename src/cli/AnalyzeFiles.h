#pragma once

#include "analysis/LevelAnalyzer.h"
#include "audio/AudioFileReader.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvale::cli
{

// One measured path of `quorvale-cli analyze`.
struct AnalyzedFile
{
    std::filesystem::path path;
    audio::AudioFileInfo info; // what the reader reported; zeros when no reader was made
    LevelMeasurement measurement;

    double durationSeconds() const
    {
        return info.sampleRate > 0 ? static_cast<double>(info.lengthFrames) / info.sampleRate : 0.0;
    }
    // The file could not be measured at all (silence is a measurement, not a failure).
    bool failed() const;
};

// The files to measure for the given command-line paths: a folder is walked recursively (entries
// sorted by name; linked folders below it are not followed) and gives its files whose lower-cased
// extension is in `extensions`; any other path is taken as it is, so a missing file or one with an
// unusual name is still reported. `emptyFolders` receives folders that gave no file.
std::vector<std::filesystem::path> collectAudioFiles(const std::vector<std::string>& paths,
                                                     const std::vector<std::string>& extensions,
                                                     std::vector<std::filesystem::path>& emptyFolders);

// Measures every file with `options`, on up to `threads` worker threads (each with its own registry
// and analyser). `progress(done, total)` is called on the calling thread now and then. Results keep
// the order of `files`.
std::vector<AnalyzedFile> analyzeFiles(const std::vector<std::filesystem::path>& files,
                                       const LevelMeasureOptions& options, unsigned threads,
                                       const std::function<void(std::size_t, std::size_t)>& progress);

} // namespace quorvale::cli
