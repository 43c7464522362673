#pragma once

#include "audio/AudioFileReader.h"

#include <filesystem>
#include <memory>

namespace quorvale::audio
{

// True when the file is for the MPEG decoders: it begins (after any ID3v2 tags) with an MPEG audio
// frame header, or it carries ID3v2 tags that no other format libsndfile reads follows.
bool looksLikeMpegAudio(const std::filesystem::path& file);

// A reader over libmpg123 for MPEG audio that states its length (a Xing/Info or VBRI header), or
// null. The decoder is the one libsndfile uses for MP3, with the same settings (gapless, float
// output, no resampling), so the samples are the same; it is kept quiet, so nothing the library
// notices about a damaged file reaches the terminal.
std::unique_ptr<AudioFileReader> openMpg123Reader(const std::filesystem::path& file);

} // namespace quorvale::audio
