#include "audio/Mpg123Reader.h"

#include "audio/Mp3LengthHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <mpg123.h>
#include <mutex>
#include <vector>

namespace quorvale::audio
{
namespace
{
bool mpg123Ready()
{
    static const bool ready = []
    {
        return mpg123_init() == MPG123_OK;
    }();
    return ready;
}

struct HandleCloser
{
    void operator()(mpg123_handle* h) const
    {
        mpg123_close(h);
        mpg123_delete(h);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleCloser>;

struct Stream
{
    Handle handle;
    long rate = 0;
    int channels = 0;
};

// The decoder over the file, set up to deliver 32-bit float at the stream's own rate; no handle when
// the file does not open or has no usable format.
Stream openStream(const std::filesystem::path& file)
{
    int error = MPG123_OK;
    Handle mh(mpg123_new(nullptr, &error));
    if (!mh)
        return {};
    // Quiet first: the library otherwise prints what it notices about a damaged stream (a Xing
    // size that does not match the file, a lost sync) on standard error while it opens and reads.
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(mh.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
    // A seek decodes this many frames ahead of its target first. The bit reservoir lets a frame's data
    // start up to 511 bytes back, which at the lowest bit rates spans about a dozen frames: with
    // fewer, a seek into a variable-rate stream can come out different from reading through.
    mpg123_param(mh.get(), MPG123_PREFRAMES, 12, 0.0);
#if MPG123_API_VERSION >= 45
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_NO_FRANKENSTEIN, 0.0);
#endif
    if (mpg123_open(mh.get(), file.c_str()) != MPG123_OK)
        return {};
    Stream stream;
    int encoding = 0;
    if (mpg123_getformat(mh.get(), &stream.rate, &stream.channels, &encoding) != MPG123_OK ||
        stream.rate < 1 || stream.channels < 1)
        return {};
    // One output format for the whole stream.
    mpg123_format_none(mh.get());
    if (mpg123_format(mh.get(), stream.rate, stream.channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return {};
    stream.handle = std::move(mh);
    return stream;
}

class Mpg123Reader final : public AudioFileReader
{
public:
    Mpg123Reader(std::filesystem::path source, Stream stream, std::int64_t frames)
        : file(std::move(source)), mh(std::move(stream.handle))
    {
        fileInfo.channels = stream.channels;
        fileInfo.sampleRate = static_cast<double>(stream.rate);
        fileInfo.lengthFrames = frames;
        fileInfo.bitsPerSample = 0;
        fileInfo.floatingPoint = true;
        fileInfo.formatName = "MP3";
    }

    bool read(float* const* dest, std::int64_t startFrame, int frames) override
    {
        if (frames <= 0)
            return frames == 0;
        const auto channels = static_cast<std::size_t>(fileInfo.channels);
        const auto count = static_cast<std::size_t>(frames);
        if (startFrame < 0 || startFrame >= fileInfo.lengthFrames)
        {
            for (std::size_t c = 0; c < channels; ++c)
                std::fill_n(dest[c], count, 0.0f);
            return startFrame >= 0;
        }
        const auto available =
            static_cast<std::size_t>(std::min<std::int64_t>(frames, fileInfo.lengthFrames - startFrame));
        if (startFrame != position && !seekTo(startFrame))
        {
            position = -1;
            return false;
        }
        constexpr std::size_t chunk = 8192;
        if (scratch.size() < chunk * channels)
            scratch.resize(chunk * channels);
        for (std::size_t done = 0; done < available;)
        {
            const std::size_t n = std::min(chunk, available - done);
            if (!readFrames(scratch.data(), n))
                return false;
            const float* in = scratch.data();
            for (std::size_t c = 0; c < channels; ++c)
            {
                float* out = dest[c] + done;
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = in[i * channels + c];
            }
            done += n;
        }
        for (std::size_t c = 0; c < channels; ++c)
            std::fill(dest[c] + available, dest[c] + count, 0.0f);
        return true;
    }

private:
    bool seekTo(std::int64_t frame)
    {
        if (frame == 0)
        {
            // Back to the start, the decoder starts afresh, as on the first read. A seek keeps the bit
            // reservoir of the frames decoded last, and a damaged first frame that reaches back into
            // it would then decode from the stream's end instead of coming out silent.
            Stream fresh = openStream(file);
            if (!fresh.handle || static_cast<double>(fresh.rate) != fileInfo.sampleRate ||
                fresh.channels != fileInfo.channels)
                return false;
            mh = std::move(fresh.handle);
        }
        else if (mpg123_seek(mh.get(), static_cast<off_t>(frame), SEEK_SET) != frame)
            return false;
        position = frame;
        return true;
    }

    // Exactly n interleaved frames, or false when the stream ends or fails first.
    bool readFrames(float* interleaved, std::size_t n)
    {
        const std::size_t frameBytes = static_cast<std::size_t>(fileInfo.channels) * sizeof(float);
        auto* bytes = reinterpret_cast<unsigned char*>(interleaved);
        std::size_t filled = 0;
        const std::size_t wanted = n * frameBytes;
        while (filled < wanted)
        {
            std::size_t got = 0;
            const int status = mpg123_read(mh.get(), bytes + filled, wanted - filled, &got);
            filled += got;
            if (status == MPG123_NEW_FORMAT)
            {
                // A stream that changes its format midway is not one this reader can deliver.
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                if (mpg123_getformat(mh.get(), &rate, &channels, &encoding) != MPG123_OK ||
                    static_cast<double>(rate) != fileInfo.sampleRate || channels != fileInfo.channels)
                    break;
                continue;
            }
            if (status != MPG123_OK || got == 0)
                break;
        }
        if (filled != wanted)
        {
            position = -1;
            return false;
        }
        position += static_cast<std::int64_t>(n);
        return true;
    }

    std::filesystem::path file;
    Handle mh;
    std::int64_t position = 0;
    std::vector<float> scratch;
};
} // namespace

bool looksLikeMpegAudio(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::size_t offset = 0;
    bool tagged = false;
    std::array<unsigned char, 10> h{};
    for (;;)
    {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(h.data()), h.size()))
            return tagged; // nothing (of note) after the tags: no other reader wants it either
        if (std::memcmp(h.data(), "ID3", 3) != 0)
            break;
        tagged = true;
        const std::size_t size = (std::size_t{h[6]} & 0x7f) << 21 | (std::size_t{h[7]} & 0x7f) << 14 |
                                 (std::size_t{h[8]} & 0x7f) << 7 | (std::size_t{h[9]} & 0x7f);
        // Only version 2.4 defines the footer flag; older tags with that bit set have no footer.
        offset += 10 + size + (h[3] == 4 && (h[5] & 0x10) != 0 ? 10 : 0);
    }
    if (h[0] == 0xff && (h[1] & 0xe0) == 0xe0)
    {
        const int version = (h[1] >> 3) & 3;
        const int layer = (h[1] >> 1) & 3;
        const int bitrate = (h[2] >> 4) & 0xf;
        const int rate = (h[2] >> 2) & 3;
        if (version != 1 && layer != 0 && bitrate != 0xf && rate != 3)
            return true;
    }
    // ID3v2 tags belong to MPEG audio: libsndfile hands a tagged file to its MPEG decoder, which talks
    // on standard error, unless one of its other formats follows the tags (a tagged FLAC file, say).
    if (!tagged)
        return false;
    for (const char* container :
         {"RIFF", "RIFX", "RF64", "riff", "FORM", "fLaC", "OggS", "caff", ".snd", "dns."})
        if (std::memcmp(h.data(), container, 4) == 0)
            return false;
    return true;
}

std::unique_ptr<AudioFileReader> openMpg123Reader(const std::filesystem::path& file)
{
    if (!mpg123Ready() || !mp3StatesLength(file))
        return nullptr;
    Stream stream = openStream(file);
    if (!stream.handle)
        return nullptr;
    const off_t length = mpg123_length(stream.handle.get());
    if (length < 0)
        return nullptr;
    return std::make_unique<Mpg123Reader>(file, std::move(stream), static_cast<std::int64_t>(length));
}

} // namespace quorvale::audio
