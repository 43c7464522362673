#include "audio/AudioFileWriter.h"

#include "audio/MetadataIo.h"
#include "audio/PcmPacking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sndfile.h>

namespace quorvale::audio
{
namespace
{
// libsndfile's format code for a format and depth, or 0 when that pair is not offered.
int sndfileFormat(ExportFormat format, int bits)
{
    switch (format)
    {
    case ExportFormat::wav:
        switch (bits)
        {
        case 8:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        case 16:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case 24:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        case 32:
            return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        default:
            return 0;
        }
    case ExportFormat::aiff:
        switch (bits)
        {
        case 8:
            return SF_FORMAT_AIFF | SF_FORMAT_PCM_S8;
        case 16:
            return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        case 24:
            return SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
        case 32:
            return SF_FORMAT_AIFF | SF_FORMAT_PCM_32;
        default:
            return 0;
        }
    case ExportFormat::flac:
        switch (bits)
        {
        case 16:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case 24:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        default:
            return 0;
        }
    }
    return 0;
}

std::uint32_t readBigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void writeBigEndian32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// libsndfile counts the pad byte of an odd-sized 8-bit AIFF sound chunk as one more frame in the
// header, so the file would read back one frame longer than written. Puts the true frame count and
// chunk size into the header; the pad byte stays, as the format wants.
bool fixOddAiffHeader(const std::filesystem::path& file, std::uint32_t frames, std::uint32_t dataBytes)
{
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    std::array<unsigned char, 12> form{};
    if (!io.read(reinterpret_cast<char*>(form.data()), form.size()))
        return false;
    std::streamoff at = 12;
    bool comm = false;
    bool ssnd = false;
    while (!(comm && ssnd))
    {
        std::array<unsigned char, 8> chunk{};
        io.seekg(at);
        if (!io.read(reinterpret_cast<char*>(chunk.data()), chunk.size()))
            return false;
        const std::uint32_t size = readBigEndian32(chunk.data() + 4);
        const std::string id(reinterpret_cast<const char*>(chunk.data()), 4);
        if (id == "COMM")
        {
            std::array<unsigned char, 4> value{};
            writeBigEndian32(value.data(), frames);
            io.seekp(at + 8 + 2);
            io.write(reinterpret_cast<const char*>(value.data()), value.size());
            comm = true;
        }
        else if (id == "SSND")
        {
            std::array<unsigned char, 4> value{};
            writeBigEndian32(value.data(), 8 + dataBytes);
            io.seekp(at + 4);
            io.write(reinterpret_cast<const char*>(value.data()), value.size());
            ssnd = true;
        }
        at += 8 + static_cast<std::streamoff>(size) + static_cast<std::streamoff>(size & 1u);
    }
    io.flush();
    return static_cast<bool>(io);
}

// How WAV and AIFF store integer samples, which the writer then hands over as they are; FLAC and
// float WAV go through libsndfile's own conversion.
std::optional<detail::PcmLayout> rawLayout(const AudioWriteSpec& spec)
{
    if (spec.isFloatingPoint() || spec.format == ExportFormat::flac)
        return std::nullopt;
    detail::PcmLayout layout;
    layout.bytes = spec.bitsPerSample / 8;
    layout.bigEndian = spec.format == ExportFormat::aiff;
    layout.offsetBinary = spec.format == ExportFormat::wav && spec.bitsPerSample == 8;
    return layout;
}

class SndfileWriter final : public AudioFileWriter
{
public:
    // `flac`: the FLAC metadata to put in once the stream is complete, for which room was reserved.
    SndfileWriter(SNDFILE* handle, const std::filesystem::path& path, const AudioWriteSpec& spec,
                  AudioMetadata flac)
        : sf(handle), file(path), channels(static_cast<std::size_t>(spec.channels)),
          oddAiffPossible(spec.format == ExportFormat::aiff && spec.bitsPerSample == 8),
          integerBits(spec.isFloatingPoint() ? 0 : spec.bitsPerSample), raw(rawLayout(spec)),
          flacMetadata(std::move(flac))
    {
    }
    ~SndfileWriter() override { close(); }
    SndfileWriter(const SndfileWriter&) = delete;
    SndfileWriter& operator=(const SndfileWriter&) = delete;

    bool write(const float* const* source, int frames) override
    {
        if (sf == nullptr || frames < 0)
            return false;
        const std::size_t chunk = raw ? 16384 : 8192;
        if (integerBits == 0 && scratch.size() < chunk * channels)
            scratch.resize(chunk * channels);
        if (integerBits > 0 && intScratch.size() < chunk * channels)
        {
            intScratch.resize(chunk * channels);
            planes.resize(channels);
            for (std::size_t c = 0; c < channels; ++c)
                planes[c] = intScratch.data() + c * chunk;
        }
        const auto total = static_cast<std::size_t>(frames);
        for (std::size_t done = 0; done < total;)
        {
            const std::size_t n = std::min(chunk, total - done);
            bool ok = false;
            if (integerBits > 0)
            {
                // Integer output is quantised here, to the nearest step and saturating at full
                // scale. (libsndfile's own float conversion rounds towards minus infinity when
                // clipping is on.)
                for (std::size_t c = 0; c < channels; ++c)
                    detail::quantise(source[c] + done, static_cast<int>(n), integerBits, planes[c]);
                ok = raw ? writeRaw(n) : writeLeftAligned(n);
            }
            else
            {
                for (std::size_t c = 0; c < channels; ++c)
                {
                    const float* in = source[c] + done;
                    for (std::size_t i = 0; i < n; ++i)
                        scratch[i * channels + c] = in[i];
                }
                ok = sf_writef_float(sf, scratch.data(), static_cast<sf_count_t>(n)) ==
                     static_cast<sf_count_t>(n);
            }
            if (!ok)
            {
                writeFailed = true;
                return false;
            }
            done += n;
            framesWritten += n;
        }
        return true;
    }

    bool close() override
    {
        if (sf == nullptr)
            return closedOk;
        // The header is rewritten and buffered codec data flushed here, so a full disk can show up
        // only now.
        sf_write_sync(sf);
        const bool flushed = sf_error(sf) == SF_ERR_NO_ERROR;
        const bool closed = sf_close(sf) == 0;
        sf = nullptr;
        closedOk = flushed && closed && !writeFailed;
        const std::size_t dataBytes = framesWritten * channels;
        if (closedOk && oddAiffPossible && dataBytes % 2 == 1)
            closedOk = fixOddAiffHeader(file, static_cast<std::uint32_t>(framesWritten),
                                        static_cast<std::uint32_t>(dataBytes));
        // libsndfile's FLAC encoder takes ten comment fields and no pictures; all of them go in now
        // that the stream is complete.
        if (closedOk && !flacMetadata.empty())
            closedOk = detail::writeFlacMetadata(file, flacMetadata).empty();
        return closedOk;
    }

private:
    // The quantised samples in the file's own byte layout, written as they are in one call.
    bool writeRaw(std::size_t n)
    {
        const std::size_t bytes = n * channels * static_cast<std::size_t>(raw->bytes);
        if (byteScratch.size() < bytes + 3)
            byteScratch.resize(bytes + 3);
        detail::packInterleaved(planes.data(), static_cast<int>(channels), static_cast<int>(n), *raw,
                                byteScratch.data());
        return sf_write_raw(sf, byteScratch.data(), static_cast<sf_count_t>(bytes)) ==
               static_cast<sf_count_t>(bytes);
    }

    // Left-aligned in 32 bits, which libsndfile narrows exactly (FLAC).
    bool writeLeftAligned(std::size_t n)
    {
        if (interleaved.size() < n * channels)
            interleaved.resize(n * channels);
        const int shift = 32 - integerBits;
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                interleaved[i * channels + c] =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(planes[c][i]) << shift);
        return sf_writef_int(sf, interleaved.data(), static_cast<sf_count_t>(n)) ==
               static_cast<sf_count_t>(n);
    }

    SNDFILE* sf = nullptr;
    std::filesystem::path file;
    std::size_t channels = 0;
    bool oddAiffPossible = false;
    std::size_t framesWritten = 0;
    int integerBits = 0; // 0: floating-point output
    std::optional<detail::PcmLayout> raw;
    std::vector<float> scratch;
    std::vector<std::int32_t> intScratch; // one plane per channel
    std::vector<std::int32_t*> planes;
    std::vector<std::int32_t> interleaved;
    std::vector<unsigned char> byteScratch;
    AudioMetadata flacMetadata;
    bool writeFailed = false;
    bool closedOk = false;
};
} // namespace

bool writesRf64(const AudioWriteSpec& spec)
{
    if (spec.format != ExportFormat::wav || spec.expectedFrames <= 0 || spec.channels < 1)
        return false;
    // Headers and the chunks libsndfile adds (format, fact, peak) stay well within this, and metadata
    // takes at most its budget.
    const std::uint64_t headerRoom = 4096 + (spec.metadata.empty() ? 0 : detail::kMetadataHeaderBudget);
    const auto bytesPerFrame =
        static_cast<std::uint64_t>(spec.channels) * static_cast<std::uint64_t>((spec.bitsPerSample + 7) / 8);
    const auto dataBytes = static_cast<std::uint64_t>(spec.expectedFrames) * bytesPerFrame;
    return dataBytes + headerRoom > spec.wavSizeLimit;
}

std::vector<int> possibleBitDepths(ExportFormat format)
{
    switch (format)
    {
    case ExportFormat::wav:
    case ExportFormat::aiff:
        return {8, 16, 24, 32};
    case ExportFormat::flac:
        return {16, 24};
    }
    return {};
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::filesystem::path& file,
                                                         const AudioWriteSpec& spec, std::string& error)
{
    error.clear();
    const int format = sndfileFormat(spec.format, spec.bitsPerSample);
    if (format == 0)
    {
        error = "Unsupported bit depth " + std::to_string(spec.bitsPerSample) + " for this format";
        return nullptr;
    }
    if (spec.channels < 1 || spec.sampleRate < 1.0)
    {
        error = "Invalid channel count or sample rate";
        return nullptr;
    }
    SF_INFO info{};
    info.channels = spec.channels;
    info.samplerate = static_cast<int>(spec.sampleRate + 0.5);
    info.format = writesRf64(spec) ? (format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64 : format;
    if (sf_format_check(&info) == 0)
    {
        error = "The format cannot hold this channel count or sample rate";
        return nullptr;
    }
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
    {
        error = sf_strerror(nullptr);
        return nullptr;
    }
    if (!spec.isFloatingPoint())
    {
        // Without clipping libsndfile wraps: 1.0 written as 32-bit integer becomes -2^31.
        sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    // Metadata belongs in the header, which the first block of samples writes.
    AudioMetadata flac;
    std::string reason;
    if (spec.format == ExportFormat::flac)
    {
        flac = detail::flacMetadataOf(spec.metadata);
        if (!flac.empty() && sf_set_string(sf, SF_STR_COMMENT, detail::flacPlaceholder(flac).c_str()) != 0)
            reason = sf_strerror(sf);
    }
    else
    {
        const bool rf64 = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
        reason = detail::writeSndfileMetadata(sf, spec.format, rf64, spec.metadata);
    }
    if (!reason.empty())
    {
        sf_close(sf);
        error = "Metadata: " + reason;
        return nullptr;
    }
    return std::make_unique<SndfileWriter>(sf, file, spec, std::move(flac));
}

} // namespace quorvale::audio
