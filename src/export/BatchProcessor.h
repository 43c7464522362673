#pragma once

#include "audio/AudioFileReader.h"
#include "model/AppSettings.h"
#include "model/FileEntry.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale
{

// Writes the leveled copy of one entry as WAV, AIFF or FLAC and decides where it goes. Each export
// worker uses its own processor (it holds only a reference to a registry, which is thread-safe); the
// static functions may run on any thread.
class BatchProcessor
{
public:
    explicit BatchProcessor(const audio::AudioFormatRegistry& registry) : formats(registry) {}

    // The file the entry would be written to: <resolved output folder>/<source name>[_leveled].<ext>,
    // never the source itself.
    static std::filesystem::path resolveOutputFile(const FileEntry& entry, const AppSettings& settings,
                                                   const std::filesystem::path& importFolder);

    // The batch collision rule, run once before rendering: every analyzed or warning entry gets an
    // output path of its own in `outputPath` (paths differing only in letter case count as the same;
    // later ones take _2, _3, … before the extension). Files already on disk are not considered: an
    // export replaces them.
    static void assignOutputPaths(std::vector<FileEntry>& entries, const AppSettings& settings,
                                  const std::filesystem::path& importFolder);

    // Renders the entry with the linear `gain` into the entry's `outputPath` (or the resolved file when
    // that is empty). The file appears under its name only when complete: it is written beside it under
    // a temporary name and renamed into place, so a failure, a cancel or a crash never leaves a partial
    // output; an existing output is replaced. On failure answers false with the reason in
    // `errorMessage` (interface language). `cancelFlag` may be null and is read between blocks.
    // `outputFile` is emptied first and receives the written file on success. Export worker thread.
    bool processFile(const FileEntry& entry, const AppSettings& settings,
                     const std::filesystem::path& importFolder, double gain, std::string& errorMessage,
                     const std::atomic<bool>* cancelFlag, std::filesystem::path& outputFile) const;

private:
    const audio::AudioFormatRegistry& formats;
};

// `file` with the extension "." + `ext`; when that is the source itself (letter case ignored, or the
// same file through another path), <source name>_leveled.<ext> beside the source instead. Any thread.
std::filesystem::path ensureWritableOutputPath(const std::filesystem::path& file,
                                               const std::filesystem::path& source, std::string_view ext);

} // namespace quorvale
