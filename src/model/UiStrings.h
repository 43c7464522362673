#pragma once

#include <string>

namespace quorvale
{

// Composite messages shared by several parts of the system, built in the current language at the
// moment they are asked for.
struct UiStrings
{
    // "WAV, AIFF, FLAC, Ogg, MP3, M4A, AAC, CAF, mono / stereo" (or the Chinese form).
    static std::string importDropFormats();
    static std::string statusExportReady(int files);
    static std::string importMultichannelSummary(int files);
    static std::string exportCannotCreateFolder(const std::string& path, const std::string& detail);
    static std::string exportOutputNotWritable(const std::string& path);
    static std::string exportCannotCreateFile(const std::string& path, const std::string& detail);
    static std::string exportWriterUnavailable(int channels, int bitDepth);
    // Why an entry is not rendered: its source changed, or went away, after it was measured.
    static std::string sourceChangedSinceAnalysis();
    static std::string sourceMissingSinceAnalysis();
    // The note beside a dual-mono file: why it reads louder than the same sound in mono.
    static std::string dualMonoHint();
    static std::string statusAnalyzingProgress(int done, int total);
    static std::string statusProcessingProgress(int done, int total);
};

} // namespace quorvale
