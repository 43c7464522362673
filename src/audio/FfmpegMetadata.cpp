// Tags of the files FFmpeg reads (Ogg Vorbis and Opus comments, MP3 ID3 tags, MP4 audio), taken from
// its metadata dictionaries and attached pictures.
#include "audio/FfmpegSetup.h"
#include "audio/MetadataIo.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace quorvale::audio::detail
{
namespace
{
std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// FFmpeg names some fields its own way; they go back to their Vorbis comment names.
std::string vorbisName(const std::string& ffmpegKey)
{
    const std::string key = upper(ffmpegKey);
    if (key == "TRACK")
        return "TRACKNUMBER";
    if (key == "DISC")
        return "DISCNUMBER";
    if (key == "ALBUM_ARTIST")
        return "ALBUMARTIST";
    return key;
}

// Container bookkeeping rather than anything said about the recording.
bool isContainerDetail(const std::string& key)
{
    return key == "MAJOR_BRAND" || key == "MINOR_VERSION" || key == "COMPATIBLE_BRANDS" ||
           key == "CREATION_TIME" || key == "HANDLER_NAME" || key == "VENDOR_ID" || key == "DURATION";
}

void addTags(const AVDictionary* dictionary, AudioMetadata& metadata)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    {
        const std::string key = vorbisName(entry->key);
        if (key.empty() || isContainerDetail(key) || entry->value == nullptr || *entry->value == '\0')
            continue;
        metadata.text.push_back({key, entry->value});
    }
}

// The picture types as FFmpeg names them (the ID3v2 APIC list), in order.
constexpr std::array<std::string_view, 21> kPictureTypes = {
    "Other",
    "32x32 pixels 'file icon'",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media (e.g. label side of CD)",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording Location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype",
};

std::string mimeTypeOf(AVCodecID codec)
{
    switch (codec)
    {
    case AV_CODEC_ID_MJPEG:
        return "image/jpeg";
    case AV_CODEC_ID_PNG:
        return "image/png";
    case AV_CODEC_ID_GIF:
        return "image/gif";
    case AV_CODEC_ID_BMP:
        return "image/bmp";
    case AV_CODEC_ID_TIFF:
        return "image/tiff";
    case AV_CODEC_ID_WEBP:
        return "image/webp";
    default:
        return {};
    }
}

std::optional<Picture> attachedPicture(const AVStream& stream)
{
    if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 || stream.attached_pic.size <= 0)
        return std::nullopt;
    Picture picture;
    picture.mimeType = mimeTypeOf(stream.codecpar->codec_id);
    if (picture.mimeType.empty())
        return std::nullopt;
    if (const auto* title = av_dict_get(stream.metadata, "title", nullptr, 0))
        picture.description = title->value;
    if (const auto* comment = av_dict_get(stream.metadata, "comment", nullptr, 0))
    {
        const auto at =
            std::find(kPictureTypes.begin(), kPictureTypes.end(), std::string_view(comment->value));
        picture.type = at != kPictureTypes.end() ? static_cast<std::uint32_t>(at - kPictureTypes.begin()) : 0;
    }
    picture.width = static_cast<std::uint32_t>(std::max(stream.codecpar->width, 0));
    picture.height = static_cast<std::uint32_t>(std::max(stream.codecpar->height, 0));
    picture.data.assign(stream.attached_pic.data, stream.attached_pic.data + stream.attached_pic.size);
    return picture;
}
} // namespace

AudioMetadata readFfmpegMetadata(const std::filesystem::path& file)
{
    prepareFfmpeg();
    AudioMetadata metadata;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, file.c_str(), nullptr, nullptr) < 0)
        return metadata;
    // Only the containers read through FFmpeg: it would also give a chunked file's Broadcast WAV
    // fields as plain tags, which they are not.
    const std::string_view demuxer = fc->iformat->name;
    if (demuxer != "ogg" && demuxer != "mp3" && demuxer != "aac" && demuxer != "mov,mp4,m4a,3gp,3g2,mj2")
    {
        avformat_close_input(&fc);
        return metadata;
    }
    addTags(fc->metadata, metadata);
    // Ogg keeps each stream's comments with the stream; the first audio stream is the one read.
    bool streamTagsWanted = demuxer == "ogg";
    for (unsigned i = 0; i < fc->nb_streams; ++i)
    {
        const AVStream& stream = *fc->streams[i];
        if (auto picture = attachedPicture(stream))
            metadata.pictures.push_back(std::move(*picture));
        else if (streamTagsWanted && stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            addTags(stream.metadata, metadata);
            streamTagsWanted = false;
        }
    }
    avformat_close_input(&fc);
    return metadata;
}

} // namespace quorvale::audio::detail
