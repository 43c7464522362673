#include "audio/AudioMetadata.h"

#include "audio/MetadataIo.h"
#include "audio/Mpg123Reader.h"
#include "audio/SndfileOpen.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <sndfile.h>

namespace quorvale::audio
{
namespace
{
bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Fields that name the program that encoded the source: the copy is encoded by another one.
bool namesTheEncoder(const std::string& key)
{
    return key == "SOFTWARE" || key == "ENCODER" || key == "ENCODED_BY" || key == "ENCODED-BY" ||
           key == "ENCODERSETTINGS" || key == "ENCODER_OPTIONS";
}

// Fields that describe the source's lossy stream (gapless trimming of one encoder's output) and are
// wrong for any other stream.
bool describesTheSourceStream(const std::string& key)
{
    return key == "ITUNSMPB";
}
} // namespace

bool AudioMetadata::empty() const
{
    return text.empty() && !broadcast && cues.empty() && !instrument && chunks.empty() && pictures.empty();
}

std::string AudioMetadata::textValue(const std::string& key) const
{
    for (const auto& field : text)
        if (field.key == key)
            return field.value;
    return {};
}

bool isGainDependentField(const std::string& key)
{
    // ReplayGain (gains, peaks, reference level), EBU R128 gain tags, and the normalisation values
    // another player family stores.
    return startsWith(key, "REPLAYGAIN_") || (startsWith(key, "R128_") && endsWith(key, "_GAIN")) ||
           key == "ITUNNORM";
}

AudioMetadata readAudioMetadata(const std::filesystem::path& file)
{
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
        return {};
    // MP3 stays away from libsndfile for the same reason the reader does (it prints about damaged
    // streams); FFmpeg reads its ID3 tags.
    if (looksLikeMpegAudio(file))
        return detail::readFfmpegMetadata(file);
    SF_INFO info{};
    SNDFILE* sf = openSndfileByContent(file, info);
    if (sf == nullptr)
        return detail::readFfmpegMetadata(file);
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (type == SF_FORMAT_FLAC || type == SF_FORMAT_OGG || type == SF_FORMAT_MPEG)
    {
        // libsndfile knows only ten of their fields and none of their pictures.
        sf_close(sf);
        return type == SF_FORMAT_FLAC ? detail::readFlacMetadata(file) : detail::readFfmpegMetadata(file);
    }
    AudioMetadata metadata = detail::readSndfileMetadata(sf, info.format);
    sf_close(sf);
    return metadata;
}

std::string codingHistoryLine(const LeveledOutput& output)
{
    double gain = output.gainDb;
    if (!std::isfinite(gain))
        gain = 0.0;
    // Rounds to the two decimals shown; a gain that rounds to zero reads "+0.00", never "-0.00".
    gain = std::round(gain * 100.0) / 100.0;
    if (gain == 0.0)
        gain = 0.0;
    const char* mode = output.channels == 1 ? "mono" : (output.channels == 2 ? "stereo" : "multitrack");
    return fmt::format("A=PCM,F={},W={},M={},T=Quorvale; leveled {:+.2f} dB\r\n",
                       static_cast<long long>(std::llround(output.sampleRate)), output.bitsPerSample, mode,
                       gain);
}

AudioMetadata leveledCopyMetadata(AudioMetadata source, const LeveledOutput& output)
{
    auto& text = source.text;
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](const TextField& f) {
                                  return isGainDependentField(f.key) || namesTheEncoder(f.key) ||
                                         describesTheSourceStream(f.key);
                              }),
               text.end());
    if (source.broadcast)
    {
        auto& bext = *source.broadcast;
        // Our own measurement of the copy comes only after it is written; the source's values are
        // off by the gain, so none are given. Version 1 files keep these bytes reserved (zero).
        const std::int16_t unknown = bext.version >= 2 ? BroadcastExtension::kLoudnessUnknown : 0;
        bext.loudnessValue = unknown;
        bext.loudnessRange = unknown;
        bext.maxTruePeakLevel = unknown;
        bext.maxMomentaryLoudness = unknown;
        bext.maxShortTermLoudness = unknown;
        auto& history = bext.codingHistory;
        while (!history.empty() && history.back() == '\0')
            history.pop_back();
        if (!history.empty() && history.back() != '\n')
            history += "\r\n";
        history += codingHistoryLine(output);
    }
    return source;
}

} // namespace quorvale::audio
