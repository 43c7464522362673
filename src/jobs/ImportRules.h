#pragma once

#include "audio/AudioFileReader.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvale
{

// The extensions the readers know, lower case with a leading dot, in registration order; built once
// per process on first use. Any thread.
const std::vector<std::string>& buildImportExtensions();

// Whether the file's extension (trimmed, lower-cased) is one of the import extensions. A file
// without an extension is never audio. Any thread.
bool isAudioFile(const std::filesystem::path& file);

// A dropped path or file URL as a local path: the text as an absolute path when that exists, else a
// file:// URL (percent-escapes decoded) when its file exists, else the text as an absolute path.
// Empty text gives an empty path. Any thread.
std::filesystem::path fileFromDragPath(const std::string& text);

// The file's extension as the import rules see it: ".wav" for "Take.WAV", also for dot-files.
std::string extensionOf(const std::filesystem::path& file);

struct ImportProbe
{
    enum Reason : int
    {
        acceptedOrMissing = 0, // accepted, or the path is not an existing file
        unreadable = 1,        // no reader, or no channels
        tooManyChannels = 2,
    };
    bool accepted = false;
    int channelCount = 0; // 0 when not read
    int reason = acceptedOrMissing;
};

// Opens a file just far enough to read its channel count.
class AudioImportRules
{
public:
    explicit AudioImportRules(const audio::AudioFormatRegistry& registry) : formats(registry) {}
    ImportProbe probe(const std::filesystem::path& file) const;

private:
    const audio::AudioFormatRegistry& formats;
};

} // namespace quorvale
