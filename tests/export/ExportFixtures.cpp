/*
 * Builds inputs for export tests: an analyzed FileEntry whose relative path comes from its import
 * folder, default settings pointing at an output root, and a sorted listing of a written tree for
 * comparison.
 */
#include "ExportFixtures.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace quorvale::testing
{

FileEntry exportEntry(const fs::path& source, const fs::path& importFolder)
{
    FileEntry entry;
    entry.file = source;
    // The computation is purely lexical, so the paths need not exist: /in/Drums/Kick.wav under /in
    // gives Drums/Kick.wav.
    entry.relativePath = source.lexically_relative(importFolder).string();
    entry.status = EntryStatus::analyzed;
    // Measurements are fixed, so entries differ only by their paths.
    entry.measuredLevelDb = -20.0;
    entry.measuredPeakDb = -6.0;
    return entry;
}

std::vector<std::string> listTree(const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root))
        names.push_back(item.path().lexically_relative(root).string());
    // Sorted because directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

AppSettings exportSettings(const fs::path& outputRoot)
{
    AppSettings settings;
    settings.outputDirectory = outputRoot;
    return settings;
}

} // namespace quorvale::testing
