#pragma once

#include <string>
#include <vector>

namespace quorvale::desktop
{

struct ImportDragPaths
{
    // Whether a drag of these paths (plain paths or file URLs) holds anything to import: an existing
    // folder (whatever it contains; the import decides) or an existing file with an audio extension.
    // Any thread (reads the file system only).
    static bool pathsAcceptImport(const std::vector<std::string>& paths);
};

} // namespace quorvale::desktop
