/*
 * Writes an export's CSV report into the output folder, or the import folder when none is set.
 * wantsReport gates it: CSV verification must be on and at least one entry must be done with an
 * output path. writeReport creates the folder, checks that it is a directory, picks an unused
 * time-stamped name and writes the CSV there. Failures come back as interface text in
 * ReportResult, not as exceptions.
 */
#include "model/SettingsStore.h"
#include "model/UiStrings.h"
#include "export/ExportReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace quorvale
{
namespace
{

// The time-stamped name, or the first free one with _2, _3, … before the extension. Anything already
// there under the name (even a folder) makes it taken, so a report never fails on a name clash.
fs::path freeReportFile(const fs::path& folder, WallClock::time_point now)
{
    // A fixed prefix followed by the local time, to the minute.
    const std::string stem = "澜衡导出报告_" + formatLocalTime(now, "%Y%m%d-%H%M");
    const auto taken = [](const fs::path& file)
    {
        std::error_code ec;
        // symlink_status does not follow links, so even a link whose target is missing counts as
        // taken.
        return fs::exists(fs::symlink_status(file, ec));
    };
    fs::path candidate = folder / (stem + ".csv");
    // Two reports in the same minute give ..._2.csv and then ..._3.csv.
    for (int k = 2; taken(candidate); ++k)
        candidate = folder / (stem + "_" + std::to_string(k) + ".csv");
    return candidate;
}

} // namespace

bool ExportReport::wantsReport(const std::vector<FileEntry>& entries, const AppSettings& settings)
{
    return settings.exportVerify == ExportVerifyMode::csv &&
           std::any_of(entries.begin(), entries.end(),
                       [](const FileEntry& e)
                       { return e.status == EntryStatus::done && !e.outputPath.empty(); });
}

ReportResult ExportReport::writeReport(const std::vector<FileEntry>& entries, const AppSettings& settings,
                                       const fs::path& importFolder, WallClock::time_point now)
{
    ReportResult result;
    const fs::path folder = settings.outputDirectory.empty() ? importFolder : settings.outputDirectory;
    std::error_code ec;
    // An empty folder, with neither an output nor an import folder, is reported as missing rather
    // than created.
    if (folder.empty())
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else
        fs::create_directories(folder, ec);
    std::error_code statusError;
    // create_directories succeeds without error when a plain file already holds the name, so this
    // check turns that case into a "not a directory" reason.
    if (ec || !fs::is_directory(folder, statusError))
    {
        const std::string reason = ec ? ec.message() : std::strerror(ENOTDIR);
        result.reportError = UiStrings::exportCannotCreateFolder(folder.string(), reason);
        return result;
    }

    const fs::path file = freeReportFile(folder, now);
    // A non-empty answer from writeFileAtomically means the write failed.
    if (!writeFileAtomically(file, buildCsv(entries, settings, now)).empty())
    {
        result.reportError = UiStrings::exportCannotCreateFile(file.string(), "");
        return result;
    }
    result.reportFile = file.string();
    return result;
}

} // namespace quorvale
