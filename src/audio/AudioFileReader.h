#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvale::audio
{

// What a reader knows about its file before reading samples.
struct AudioFileInfo
{
    int channels = 0;
    double sampleRate = 0.0;
    std::int64_t lengthFrames = 0; // exact, also for compressed streams
    int bitsPerSample = 0;         // as stored; lossy formats report 0 (treated like float sources)
    bool floatingPoint = false;    // stored as floating point (or a lossy codec)
    std::string formatName;        // e.g. "WAV", "FLAC", "M4A"
};

// Reads one audio file as blocks of float samples, one contiguous buffer per channel. Samples are
// never clipped: lossy files that decode beyond full scale are delivered as they are. One reader is
// used by one thread at a time.
class AudioFileReader
{
public:
    virtual ~AudioFileReader() = default;

    const AudioFileInfo& info() const { return fileInfo; }

    // Reads `frames` frames starting at `startFrame` into dest[0 .. info().channels - 1], each
    // with room for `frames` floats. Reading sequentially is the fast path; other positions seek.
    // Frames past the end read as silence. Answers false when the file cannot deliver them.
    virtual bool read(float* const* dest, std::int64_t startFrame, int frames) = 0;

protected:
    AudioFileInfo fileInfo;
};

// The set of formats the system reads, in registration order: libsndfile's (WAV/BWF, AIFF, FLAC,
// Ogg Vorbis, Opus, MP3, CAF) then FFmpeg's (M4A/AAC/MP4 audio). Thread-safe; cheap to construct.
class AudioFormatRegistry
{
public:
    AudioFormatRegistry();

    // A reader for the file, or null when no registered format can read it.
    std::unique_ptr<AudioFileReader> createReaderFor(const std::filesystem::path& file) const;

    // The file extensions of every registered format, in registration order (".wav", ".aiff", …),
    // lower case, with duplicates removed.
    std::vector<std::string> fileExtensions() const;
};

} // namespace quorvale::audio
