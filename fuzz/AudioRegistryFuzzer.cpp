// Audio files from anywhere, opened through the format registry as analysis, preview and rendering
// open them: libsndfile and our own PCM unpacking, the MP3 length-header probe and the mpg123 reader,
// the Ogg page check, and FFmpeg's length counting, padding tolerance and seeking; then their tags,
// read as rendering reads them to copy them.
//
// Input: the first byte picks the file's extension (the libraries weigh it when they guess the
// format), the rest is the file.
#include "FuzzSupport.h"
#include "audio/AudioFileReader.h"
#include "audio/AudioMetadata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using quorvale::fuzzing::require;

constexpr std::array<const char*, 8> kExtensions = {".wav", ".aif", ".flac", ".mp3",
                                                    ".ogg", ".m4a", ".caf",  ".opus"};
// A small file may claim billions of frames (a length header, a container duration); a reader that
// trusts the claim fails when the stream runs out, so reading that far adds nothing but time.
constexpr std::int64_t kMaxFramesRead = 1 << 19;

struct Block
{
    explicit Block(int channels, int frames)
        : samples(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames), 1234.5f),
          pointers(static_cast<std::size_t>(channels))
    {
        for (std::size_t c = 0; c < pointers.size(); ++c)
            pointers[c] = samples.data() + c * static_cast<std::size_t>(frames);
    }
    std::vector<float> samples;
    std::vector<float*> pointers;
};

// The same samples, NaN included (a float file may store any bit pattern). A lossy stream decoded
// again after a seek may differ in the last bits of its synthesis filter, as its tests allow.
bool sameSamples(const std::vector<float>& a, const std::vector<float>& b, bool lossy)
{
    if (a.size() != b.size())
        return false;
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0)
        return true;
    if (!lossy)
        return false;
    // Damaged streams decode far beyond full scale, and the synthesis filter's rounding grows with the
    // signal: the tolerance scales with the block's peak.
    float peak = 1.0f;
    for (const float v : a)
        if (std::isfinite(v))
            peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (std::isnan(a[i]) && std::isnan(b[i]))
            continue;
        if (!(std::fabs(a[i] - b[i]) <= 1e-5f * peak))
            return false;
    }
    return true;
}

void exercise(const std::filesystem::path& file)
{
    const quorvale::audio::AudioFormatRegistry registry;
    const auto reader = registry.createReaderFor(file);
    if (!reader)
        return;
    const auto info = reader->info();

    const int frames = std::clamp(65536 / info.channels, 16, 4096);
    Block first(info.channels, frames);
    Block block(info.channels, frames);

    // Front to back, as analysis reads, until a read fails.
    bool firstRead = false;
    const std::int64_t end = std::min(info.lengthFrames, kMaxFramesRead);
    for (std::int64_t position = 0; position < end; position += frames)
    {
        Block& into = position == 0 ? first : block;
        if (!reader->read(into.pointers.data(), position, frames))
            break;
        firstRead = firstRead || position == 0;
    }

    // Back to the start: the same samples as the first read delivered.
    if (firstRead)
    {
        std::fill(block.samples.begin(), block.samples.end(), 1234.5f);
        if (reader->read(block.pointers.data(), 0, frames))
            require(sameSamples(block.samples, first.samples, info.bitsPerSample == 0),
                    "reading the start again gives the same samples");
    }

    // Seeks as the preview makes them: the middle, the end, past the end, then the start again.
    const std::int64_t length = info.lengthFrames;
    for (const std::int64_t position :
         {length / 2, std::max<std::int64_t>(0, length - frames / 2), length + 17, std::int64_t{0}})
    {
        if (position > kMaxFramesRead)
            continue;
        std::fill(block.samples.begin(), block.samples.end(), 1234.5f);
        if (!reader->read(block.pointers.data(), position, frames))
            continue;
        // Frames past the end read as silence.
        for (int c = 0; c < info.channels; ++c)
            for (std::int64_t i = std::max<std::int64_t>(0, length - position); i < frames; ++i)
                require(block.pointers[static_cast<std::size_t>(c)][i] == 0.0f,
                        "frames past the end read as silence");
    }
    require(reader->read(block.pointers.data(), 0, 0), "reading no frames succeeds");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto file = quorvale::fuzzing::scratchFolder() /
                      (std::string("input") + kExtensions[data[0] % kExtensions.size()]);
    quorvale::fuzzing::writeBytes(file, data + 1, size - 1);
    quorvale::fuzzing::StandardErrorCapture capture;
    exercise(file);
    // Rendering copies the source's tags: they are read from the same outside file.
    (void)quorvale::audio::readAudioMetadata(file);
    // The decoding libraries talk about damaged streams on standard error; the program's own output
    // (the command line's progress and reports) must not be interleaved with that.
    const auto talk = capture.finish();
    require(talk.empty(), "nothing is written on standard error, yet this was:\n" + talk.substr(0, 600));
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}
