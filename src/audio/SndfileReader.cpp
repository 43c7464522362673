#include "audio/SndfileReader.h"

#include "audio/Mp3LengthHeader.h"
#include "audio/OggPages.h"
#include "audio/PcmUnpacking.h"
#include "audio/SndfileOpen.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sndfile.h>
#include <vector>

namespace quorvale::audio
{
namespace
{
struct FormatInfo
{
    int bits = 0;
    bool floatingPoint = false;
};

FormatInfo describeSubtype(int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return {8, false};
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_DWVW_16:
        return {16, false};
    case SF_FORMAT_ALAC_20:
        return {20, false};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_DWVW_24:
        return {24, false};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return {32, false};
    case SF_FORMAT_FLOAT:
        return {32, true};
    case SF_FORMAT_DOUBLE:
        return {64, true};
    default:
        // Lossy codecs (Vorbis, Opus, MPEG layers) have no stored depth and decode to float.
        return {0, true};
    }
}

std::string formatName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return "WAV";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_MPEG:
        return "MP3";
    case SF_FORMAT_OGG:
        return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Opus" : "Ogg";
    default:
        return "Audio";
    }
}

// Uncompressed integer PCM in the containers that store it as one run of samples: read as it is stored
// and converted here, in one read per chunk, rather than through libsndfile's conversion in small
// pieces. The values are the same.
std::optional<detail::PcmSource> rawSource(SNDFILE* sf, int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
        break;
    default:
        return std::nullopt;
    }
    detail::PcmSource source;
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_U8:
        source.offsetBinary = true;
        source.bytes = 1;
        break;
    case SF_FORMAT_PCM_S8:
        source.bytes = 1;
        break;
    case SF_FORMAT_PCM_16:
        source.bytes = 2;
        break;
    case SF_FORMAT_PCM_24:
        source.bytes = 3;
        break;
    case SF_FORMAT_PCM_32:
        source.bytes = 4;
        break;
    default:
        return std::nullopt;
    }
    // Stored big-endian exactly when this little-endian machine has to swap the bytes.
    source.bigEndian = sf_command(sf, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    return source;
}

class SndfileReader final : public AudioFileReader
{
public:
    SndfileReader(SNDFILE* handle, const SF_INFO& sfInfo, std::int64_t frames)
        : sf(handle), raw(rawSource(handle, sfInfo.format))
    {
        const auto format = describeSubtype(sfInfo.format);
        fileInfo.channels = sfInfo.channels;
        fileInfo.sampleRate = sfInfo.samplerate;
        fileInfo.lengthFrames = frames;
        fileInfo.bitsPerSample = format.bits;
        fileInfo.floatingPoint = format.floatingPoint;
        fileInfo.formatName = formatName(sfInfo.format);
    }

    ~SndfileReader() override { sf_close(sf); }
    SndfileReader(const SndfileReader&) = delete;
    SndfileReader& operator=(const SndfileReader&) = delete;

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
        if (startFrame != position)
        {
            if (sf_seek(sf, startFrame, SEEK_SET) != startFrame)
            {
                position = -1;
                return false;
            }
            position = startFrame;
        }
        if (raw)
        {
            if (!readRaw(dest, channels, available))
                return false;
        }
        else if (channels == 1)
        {
            // Mono needs no de-interleaving: read straight into the caller's buffer.
            if (!readFrames(dest[0], available))
                return false;
        }
        else
        {
            constexpr std::size_t chunk = 8192;
            if (scratch.size() < chunk * channels)
                scratch.resize(chunk * channels);
            for (std::size_t done = 0; done < available;)
            {
                const std::size_t n = std::min(chunk, available - done);
                if (!readFrames(scratch.data(), n))
                    return false;
                const float* in = scratch.data();
                if (channels == 2)
                {
                    float* l = dest[0] + done;
                    float* r = dest[1] + done;
                    for (std::size_t i = 0; i < n; ++i)
                    {
                        l[i] = in[2 * i];
                        r[i] = in[2 * i + 1];
                    }
                }
                else
                {
                    for (std::size_t c = 0; c < channels; ++c)
                    {
                        float* out = dest[c] + done;
                        for (std::size_t i = 0; i < n; ++i)
                            out[i] = in[i * channels + c];
                    }
                }
                done += n;
            }
        }
        for (std::size_t c = 0; c < channels; ++c)
            std::fill(dest[c] + available, dest[c] + count, 0.0f);
        return true;
    }

private:
    bool readRaw(float* const* dest, std::size_t channels, std::size_t available)
    {
        constexpr std::size_t chunk = 16384;
        const std::size_t frameBytes = channels * static_cast<std::size_t>(raw->bytes);
        // Three bytes of slack: the unpacker loads whole words.
        if (bytes.size() < chunk * frameBytes + 3)
            bytes.resize(chunk * frameBytes + 3);
        rawPlanes.resize(channels);
        for (std::size_t done = 0; done < available;)
        {
            const std::size_t n = std::min(chunk, available - done);
            const auto want = static_cast<sf_count_t>(n * frameBytes);
            if (sf_read_raw(sf, bytes.data(), want) != want)
            {
                position = -1;
                return false;
            }
            position += static_cast<std::int64_t>(n);
            for (std::size_t c = 0; c < channels; ++c)
                rawPlanes[c] = dest[c] + done;
            detail::unpackInterleaved(bytes.data(), static_cast<int>(channels), static_cast<int>(n), *raw,
                                      rawPlanes.data());
            done += n;
        }
        return true;
    }

    bool readFrames(float* interleaved, std::size_t n)
    {
        const auto got = sf_readf_float(sf, interleaved, static_cast<sf_count_t>(n));
        if (got != static_cast<sf_count_t>(n))
        {
            position = -1;
            return false;
        }
        position += got;
        return true;
    }

    SNDFILE* sf = nullptr;
    std::optional<detail::PcmSource> raw;
    std::int64_t position = 0;
    std::vector<float> scratch;
    std::vector<unsigned char> bytes;
    std::vector<float*> rawPlanes;
};

// Decodes the whole stream once to count its frames, then rewinds. Answers -1 when that fails.
std::int64_t countFrames(SNDFILE* sf, int channels)
{
    constexpr sf_count_t chunk = 4096;
    std::vector<float> buffer(static_cast<std::size_t>(chunk * channels));
    std::int64_t total = 0;
    for (;;)
    {
        const auto got = sf_readf_float(sf, buffer.data(), chunk);
        if (got <= 0)
            break;
        total += got;
    }
    if (sf_error(sf) != SF_ERR_NO_ERROR || sf_seek(sf, 0, SEEK_SET) != 0)
        return -1;
    return total;
}
} // namespace

std::vector<std::string> sndfileExtensions()
{
    return {".wav",  ".bwf", ".w64", ".rf64", ".aiff", ".aif", ".aifc",
            ".flac", ".ogg", ".oga", ".opus", ".mp3",  ".caf"};
}

std::unique_ptr<AudioFileReader> openSndfileReader(const std::filesystem::path& file, bool& mp3WithoutLength)
{
    mp3WithoutLength = false;
    SF_INFO info{};
    SNDFILE* sf = openSndfileByContent(file, info);
    if (sf == nullptr)
        return nullptr;
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
    {
        sf_close(sf);
        return nullptr;
    }
    std::int64_t frames = info.frames;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !mp3StatesLength(file))
    {
        // libsndfile stops an MP3 without a length header at its bit-rate estimate, which may cut
        // the file short; FFmpeg decodes such files to the end.
        sf_close(sf);
        mp3WithoutLength = true;
        return nullptr;
    }
    const bool ogg = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    if (ogg && frames != SF_COUNT_MAX)
    {
        // The stated length is the last page's granule position, which encoders get wrong: a
        // stream may decode to fewer frames than it states. Decoding once tells; when the stream is
        // whole, the frames that decode are its length and reading ends cleanly there. A stream
        // with a page missing or damaged keeps its stated length and fails where it breaks.
        const std::int64_t decoded = countFrames(sf, info.channels);
        if (decoded < 0)
        {
            sf_close(sf);
            return nullptr;
        }
        if (decoded < frames && oggStreamIsWhole(file))
            frames = decoded;
    }
    if (frames == SF_COUNT_MAX)
    {
        frames = countFrames(sf, info.channels);
        if (frames < 0)
        {
            sf_close(sf);
            return nullptr;
        }
    }
    // Lossy decodes beyond full scale must come through as they are: clipping stays off for reads.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    return std::make_unique<SndfileReader>(sf, info, frames);
}

} // namespace quorvale::audio
