/*
 * Walks one folder's entries and removes each one named like a render temporary that no live
 * writer holds, counting the removals.
 */
#include "export/LeftoverTemporaries.h"

#include "export/PartialFile.h"

#include <system_error>

namespace fs = std::filesystem;

namespace quorvale
{

std::size_t removeLeftoverTemporaries(const fs::path& folder)
{
    std::size_t removed = 0;
    std::error_code ec;
    // An error while opening or advancing the iterator ends the walk, and the count so far is
    // returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        const auto& file = it->path();
        if (export_detail::PartialFile::isTemporaryName(file.filename().string()) &&
            export_detail::PartialFile::removeIfAbandoned(file))
            ++removed;
    }
    return removed;
}

} // namespace quorvale
