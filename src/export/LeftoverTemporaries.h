#pragma once

#include <cstddef>
#include <filesystem>

namespace quorvale
{

// Removes from `folder` (not its sub-folders) the unfinished outputs that renders left behind when their
// process died (a crash, a kill, a power cut): hidden files named exactly as a render names its
// temporary file. A temporary file still being written by a live render, of this process or of another
// instance, is kept. A missing or unreadable folder removes nothing. Answers how many were removed.
// Any thread.
std::size_t removeLeftoverTemporaries(const std::filesystem::path& folder);

} // namespace quorvale
