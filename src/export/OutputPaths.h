#pragma once

#include "model/AppSettings.h"

#include <filesystem>
#include <string_view>

namespace quorvale
{

struct OutputPaths
{
    // The folder one export writes an entry into: <root or import folder>/<import folder name>
    // _leveled_<target><unit>/<the entry's sub-folder>, e.g. Vocals_leveled_-18.0RMS/Takes. Only computes
    // the path; creates nothing. Any thread.
    static std::filesystem::path resolveOutputDirectory(const std::filesystem::path& outputRoot,
                                                        const std::filesystem::path& importFolder,
                                                        std::string_view relativePath,
                                                        const AppSettings& settings);
};

} // namespace quorvale
