#pragma once

#include "model/AppSettings.h"
#include "model/FileEntry.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvale::testing
{

// An entry ready for export, imported from `importFolder`.
FileEntry exportEntry(const std::filesystem::path& source, const std::filesystem::path& importFolder);

// Every file and folder below `root`, as paths relative to it, sorted.
std::vector<std::string> listTree(const std::filesystem::path& root);

// Settings that write into `outputRoot` with everything else at its default.
AppSettings exportSettings(const std::filesystem::path& outputRoot);

} // namespace quorvale::testing
