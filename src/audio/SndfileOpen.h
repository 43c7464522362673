#pragma once

#include <filesystem>
#include <sndfile.h>

namespace quorvale::audio
{

// Opens the file for reading with libsndfile, which recognises it by its content alone; null when it
// does not. Opened by name, libsndfile would also take a file it cannot place by content for what its
// extension says, and hand any "*.mp3" to its MPEG decoder, which talks about what it cannot parse
// on standard error. A WAVE file whose list chunk would trap libsndfile's parser in an endless loop
// (see waveListTrapsLibsndfile) is refused without asking it.
SNDFILE* openSndfileByContent(const std::filesystem::path& file, SF_INFO& info);

} // namespace quorvale::audio
