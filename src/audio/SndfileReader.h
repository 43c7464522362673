#pragma once

#include "audio/AudioFileReader.h"

#include <filesystem>
#include <memory>

namespace quorvale::audio
{

// The libsndfile formats in registration order, each with its extensions (lower case, leading dot).
std::vector<std::string> sndfileExtensions();

// A reader over libsndfile for any file it recognises by content (WAV/BWF, AIFF, FLAC, Ogg Vorbis,
// Opus, MP3, CAF and its other formats), or null. An MP3 file that does not state its length is
// refused with `mp3WithoutLength` set: libsndfile would stop reading it at a length estimated from
// the bit rate, so it has to be decoded elsewhere.
std::unique_ptr<AudioFileReader> openSndfileReader(const std::filesystem::path& file, bool& mp3WithoutLength);

} // namespace quorvale::audio
