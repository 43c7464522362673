/*
 * Answers true at the first dragged path that exists and is a folder or an audio file; an empty
 * list, or one with no such path, answers false.
 */
#include "ImportDragPaths.h"

#include "controller/AppController.h"

#include <filesystem>

namespace quorvale::desktop
{

bool ImportDragPaths::pathsAcceptImport(const std::vector<std::string>& paths)
{
    namespace fs = std::filesystem;
    for (const auto& text : paths)
    {
        const fs::path file = AppController::fileFromDragPath(text);
        // Failures report through `ec` and read as absent, so a path that cannot be examined is
        // skipped and nothing throws.
        std::error_code ec;
        if (file.empty() || !fs::exists(file, ec))
            continue;
        if (fs::is_directory(file, ec) || AppController::isAudioFile(file))
            return true;
    }
    return false;
}

} // namespace quorvale::desktop
