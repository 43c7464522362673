#pragma once

#include <filesystem>

namespace quorvale::audio
{

// True when the first MPEG audio frame of the file carries a Xing/Info or VBRI header with a frame
// count, i.e. the file itself states its length. Without one, decoders can only estimate the length
// from the bit rate.
bool mp3StatesLength(const std::filesystem::path& file);

} // namespace quorvale::audio
