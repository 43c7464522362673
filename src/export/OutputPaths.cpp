/*
 * Builds an export's output folder from the chosen root or the import folder, a name made of the
 * import folder's name, target and unit, and the entry's own sub-folder.
 */
#include "export/OutputPaths.h"

#include "model/Text.h"

#include <string>

namespace fs = std::filesystem;

namespace quorvale
{
namespace
{

// A folder given as "/x/Drums/" names Drums, as "/x/Drums" does.
fs::path withoutTrailingSeparator(const fs::path& folder)
{
    // "/x/Drums/" has an empty filename and the parent "/x/Drums", so the parent is used. The root
    // "/" and a bare name without a parent stay as they are.
    return folder.has_filename() || !folder.has_parent_path() || folder == folder.root_path()
               ? folder
               : folder.parent_path();
}

} // namespace

fs::path OutputPaths::resolveOutputDirectory(const fs::path& outputRoot, const fs::path& importFolder,
                                             std::string_view relativePath, const AppSettings& settings)
{
    const fs::path base = outputRoot.empty() ? importFolder : outputRoot;
    // For import folder /x/Vocals at target -18 in RMS mode this gives "Vocals_leveled_-18.0RMS".
    const std::string folderName = withoutTrailingSeparator(importFolder).stem().string() + "_leveled_" +
                                   text::formatFixed(settings.currentTarget(), 1) +
                                   (settings.isLufsMode() ? "LUFS" : "RMS");
    fs::path result = base / folderName;

    std::string relative(relativePath);
    for (auto& c : relative)
        if (c == '\\')
            c = '/';
    // For "Takes/Kick.wav" the slash is at 5, so the sub-folder is "Takes". "Kick.wav" and
    // "/Kick.wav" add none.
    const auto slash = relative.rfind('/');
    if (slash != std::string::npos && slash > 0)
    {
        // Leading separators would make the sub-folder absolute and lead outside the output folder.
        std::string subFolder = relative.substr(0, slash);
        // "//Takes/Kick.wav" gives "//Takes", which is trimmed to "Takes".
        subFolder.erase(0, subFolder.find_first_not_of('/'));
        if (!subFolder.empty())
            result /= subFolder;
    }
    return result;
}

} // namespace quorvale
