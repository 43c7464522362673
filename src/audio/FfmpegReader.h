#pragma once

#include "audio/AudioFileReader.h"

#include <filesystem>
#include <memory>

namespace quorvale::audio
{

// The FFmpeg formats in registration order (M4A/AAC/MP4 audio), lower case with a leading dot.
std::vector<std::string> ffmpegExtensions();

// A reader over FFmpeg for MPEG-4 audio containers and raw ADTS AAC, recognised by content, or null.
// With `acceptMp3` MPEG audio files are taken too (for the MP3 files libsndfile cannot measure).
std::unique_ptr<AudioFileReader> openFfmpegReader(const std::filesystem::path& file, bool acceptMp3);

} // namespace quorvale::audio
