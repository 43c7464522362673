/*
 * Chooses where each export entry is written. assignOutputPaths visits the entries in order and
 * takes only analyzed or warning ones. For each, resolveOutputFile builds the folder from
 * OutputPaths and a name from the naming mode, then ensureWritableOutputPath moves the name aside
 * if it would land on the source itself. Finally a set of case-folded paths, shared across the
 * loop, renames later duplicates with _2, _3 and so on.
 */
#include "export/BatchProcessor.h"
#include "export/OutputPaths.h"
#include "export/PathCase.h"

#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace quorvale
{

using export_detail::caseFoldedPath;

namespace
{

// Duplicate numbering goes from _2 up to this number.
constexpr int kLastCollisionSuffix = 9999;

fs::path absoluteNormal(const fs::path& path)
{
    std::error_code ec;
    const auto absolute = fs::absolute(path, ec);
    // If fs::absolute fails, the path is normalised as given.
    return (ec ? path : absolute).lexically_normal();
}

bool isSameFile(const fs::path& a, const fs::path& b)
{
    if (caseFoldedPath(absoluteNormal(a)) == caseFoldedPath(absoluteNormal(b)))
        return true;
    // Another spelling of the same file: a symbolic link, a folder reached twice, a case-insensitive volume.
    std::error_code ec;
    // equivalent reports an error when either file does not exist, so a new output that is not yet
    // on disk counts as different.
    return fs::equivalent(a, b, ec) && !ec;
}

} // namespace

fs::path ensureWritableOutputPath(const fs::path& file, const fs::path& source, std::string_view ext)
{
    fs::path result = file;
    result.replace_extension("." + std::string(ext));
    if (isSameFile(result, source))
        result = source.parent_path() / (source.stem().string() + "_leveled." + std::string(ext));
    return result;
}

fs::path BatchProcessor::resolveOutputFile(const FileEntry& entry, const AppSettings& settings,
                                           const fs::path& importFolder)
{
    const std::string ext(exportFormatName(settings.exportFormat));
    const std::string base = entry.file.stem().string();
    const std::string name =
        settings.namingMode == NamingMode::suffix ? base + "_leveled." + ext : base + "." + ext;
    const fs::path folder = OutputPaths::resolveOutputDirectory(settings.outputDirectory, importFolder,
                                                                entry.relativePath, settings);
    return ensureWritableOutputPath(folder / name, entry.file, ext);
}

void BatchProcessor::assignOutputPaths(std::vector<FileEntry>& entries, const AppSettings& settings,
                                       const fs::path& importFolder)
{
    std::unordered_set<std::string> taken;
    for (auto& entry : entries)
    {
        // Skipped entries keep whatever outputPath they already had and take no name from the set.
        if (entry.status != EntryStatus::analyzed && entry.status != EntryStatus::warning)
            continue;
        const fs::path resolved = resolveOutputFile(entry, settings, importFolder);
        fs::path chosen = resolved;
        // Entries that resolve to .../Kick.wav and then .../kick.wav make the second one
        // kick_2.wav. A third one becomes Kick_3.wav, because the numbering always starts again
        // from the resolved name.
        for (int k = 2; taken.count(caseFoldedPath(chosen)) > 0 && k <= kLastCollisionSuffix; ++k)
            chosen = resolved.parent_path() /
                     (resolved.stem().string() + "_" + std::to_string(k) + resolved.extension().string());
        taken.insert(caseFoldedPath(chosen));
        entry.outputPath = chosen.string();
    }
}

} // namespace quorvale
