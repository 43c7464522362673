#pragma once

#include <filesystem>

namespace quorvale::audio
{

// True when the file is a whole Ogg stream: nothing but pages with valid checksums, each logical
// stream's pages numbered without a gap, and the last page marked as the end of its stream and
// ending the file. A file cut short or with a page missing or damaged in the middle is not.
bool oggStreamIsWhole(const std::filesystem::path& file);

} // namespace quorvale::audio
