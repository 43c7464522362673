#include "audio/AudioFileReader.h"
#include "audio/FfmpegReader.h"
#include "audio/Mpg123Reader.h"
#include "audio/SndfileReader.h"

#include <algorithm>
#include <system_error>

namespace quorvale::audio
{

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
