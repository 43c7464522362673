#include "audio/AudioFileReader.h"
#include "audio/FfmpegReader.h"
#include "audio/Mpg123Reader.h"
#include "audio/SndfileReader.h"
#include "model/Text.h"

#include <algorithm>
#include <system_error>

namespace quorvale::audio
{
namespace
{
bool hasMp3Extension(const std::filesystem::path& file)
{
    return text::toLowerAscii(file.extension().string()) == ".mp3";
}
} // namespace

AudioFormatRegistry::AudioFormatRegistry() = default;

std::unique_ptr<AudioFileReader> AudioFormatRegistry::createReaderFor(const std::filesystem::path& file) const
{
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
        return nullptr;
    // Both libraries recognise files by content, so a file with the wrong extension still opens.
    // libsndfile goes first: it refuses MPEG-4 containers quickly, and FFmpeg is only asked about
    // the container types it serves here.
    if (looksLikeMpegAudio(file))
    {
        // MP3 does not go through libsndfile, whose decoder prints on standard error about damaged
        // streams: the same decoder is used directly, kept quiet. A stream without a length header
        // is decoded by FFmpeg.
        if (auto reader = openMpg123Reader(file))
            return reader;
        return openFfmpegReader(file, true);
    }
    bool mp3WithoutLength = false;
    if (auto reader = openSndfileReader(file, mp3WithoutLength))
        return reader;
    // libsndfile places files by content only (see openSndfileByContent). An "*.mp3" it cannot place,
    // one with something before its first frame, say, goes where libsndfile itself would have sent it
    // by its name, to an MPEG decoder, but to the quiet ones.
    if (!mp3WithoutLength && hasMp3Extension(file))
    {
        if (auto reader = openMpg123Reader(file))
            return reader;
        mp3WithoutLength = true;
    }
    return openFfmpegReader(file, mp3WithoutLength);
}

std::vector<std::string> AudioFormatRegistry::fileExtensions() const
{
    std::vector<std::string> all = sndfileExtensions();
    for (auto& ext : ffmpegExtensions())
        all.push_back(std::move(ext));
    std::vector<std::string> unique;
    for (auto& ext : all)
        if (std::find(unique.begin(), unique.end(), ext) == unique.end())
            unique.push_back(std::move(ext));
    return unique;
}

} // namespace quorvale::audio
