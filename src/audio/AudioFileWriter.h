#pragma once

#include "audio/AudioMetadata.h"
#include "model/Enums.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvale::audio
{

// The bit depths a format can be written at, ascending: WAV 8/16/24/32 (32 = float),
// AIFF 8/16/24/32 (integer), FLAC 16/24.
std::vector<int> possibleBitDepths(ExportFormat format);

// A RIFF file's sizes are 32-bit fields: a WAV file cannot pass 4 GiB.
inline constexpr std::uint64_t kRiffSizeLimit = 0xffffffffull;

struct AudioWriteSpec
{
    ExportFormat format = ExportFormat::wav;
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;           // one of possibleBitDepths(format)
    std::int64_t expectedFrames = 0; // frames that will be written, 0 when not known
    // A WAV file whose samples would not fit under this size is written as RF64 (the same samples
    // and layout with 64-bit sizes). Lowered only to exercise that path with small files.
    std::uint64_t wavSizeLimit = kRiffSizeLimit;
    // Written with the samples as far as the format holds it: WAV and AIFF in the header, FLAC as
    // Vorbis comments and pictures once the samples are complete. Empty: the file carries none.
    AudioMetadata metadata{};
    // Output samples are floating point only for 32-bit WAV; everything else is integer PCM.
    bool isFloatingPoint() const { return format == ExportFormat::wav && bitsPerSample == 32; }
};

// Whether a WAV output of `spec` is written as RF64: its sample bytes plus room for the header
// chunks would pass `spec.wavSizeLimit`.
bool writesRf64(const AudioWriteSpec& spec);

// Writes WAV (RF64 past 4 GiB), AIFF or FLAC through libsndfile. Integer output saturates at full scale
// (never wraps) and uses the same scaling as reading, so a 16-bit source written at 16 bits with gain 1.0
// gives back identical samples. Float WAV keeps values beyond full scale. Used by one thread at a time.
class AudioFileWriter
{
public:
    // Creates (truncates) `file`. Null on failure, with the library's reason in `error`.
    static std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& file,
                                                   const AudioWriteSpec& spec, std::string& error);
    virtual ~AudioFileWriter() = default;

    // Writes `frames` frames from one buffer per channel. False when not all could be written
    // (for example a full disk).
    virtual bool write(const float* const* channels, int frames) = 0;
    // Flushes and closes the file; false when that fails. Idempotent; the destructor closes too.
    virtual bool close() = 0;
};

} // namespace quorvale::audio
