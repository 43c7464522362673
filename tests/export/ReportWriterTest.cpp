/*
 * Tests ExportReport::writeReport and wantsReport: a CSV report named with the export's minute
 * goes to the output folder, or to the import folder when none is set. Later reports in the same
 * minute get numbered suffixes, and failures come back as translated text in reportError with an
 * empty reportFile. utcTime pins the process time zone to UTC, so the expected names match the
 * given times. Permission failures are checked from a child process that runs without root.
 */
#include "ReportTime.h"
#include "Unprivileged.h"
#include "export/ExportReport.h"
#include "support/LanguageScope.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace quorvale;
using quorvale::testing::LanguageScope;
using quorvale::testing::TempDir;
using quorvale::testing::utcTime;
namespace fs = std::filesystem;

namespace
{

// One entry that finished with an output path, the kind of entry a report lists.
std::vector<FileEntry> exportedBatch()
{
    FileEntry e;
    e.file = "/in/Kick.wav";
    e.relativePath = "Kick.wav";
    e.outputPath = "/out/Kick.wav";
    e.status = EntryStatus::done;
    return {e};
}

// Sorted names, so listings compare independently of directory order.
std::vector<std::string> folderListing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ReportWriter, WritesTimeStampedReportAndNumbersLaterOnesInTheSameMinute)
{
    TempDir dir;
    AppSettings settings;
    settings.outputDirectory = dir / "out";
    const auto now = utcTime(2025, 3, 1, 14, 30);
    const auto entries = exportedBatch();

    const auto first = ExportReport::writeReport(entries, settings, dir / "import", now);
    EXPECT_EQ(first.reportError, "");
    EXPECT_EQ(first.reportFile, (dir / "out" / "澜衡导出报告_20250301-1430.csv").string());
    // The file's content is exactly what buildCsv produces for the same entries, settings and
    // time.
    EXPECT_EQ(quorvale::testing::readFile(first.reportFile), ExportReport::buildCsv(entries, settings, now));

    // Twenty seconds later is still 14:30 (second 50), so this report gets the "_2" suffix.
    const auto second =
        ExportReport::writeReport(entries, settings, dir / "import", now + std::chrono::seconds(20));
    EXPECT_EQ(second.reportFile, (dir / "out" / "澜衡导出报告_20250301-1430_2.csv").string());
    // The same time again finds both names taken and moves on to "_3".
    const auto third = ExportReport::writeReport(entries, settings, dir / "import", now);
    EXPECT_EQ(third.reportFile, (dir / "out" / "澜衡导出报告_20250301-1430_3.csv").string());

    // Only the reports: no temporary file is left beside them.
    EXPECT_EQ(folderListing(dir / "out"),
              (std::vector<std::string>{"澜衡导出报告_20250301-1430.csv", "澜衡导出报告_20250301-1430_2.csv",
                                        "澜衡导出报告_20250301-1430_3.csv"}));
    // With an output directory set, the import folder is not created.
    EXPECT_FALSE(fs::exists(dir / "import"));
}

TEST(ReportWriter, FallsBackToTheImportFolder)
{
    TempDir dir;
    // Default settings have no output directory, so the report goes into the import folder, which
    // is created for it.
    const auto result =
        ExportReport::writeReport(exportedBatch(), AppSettings{}, dir / "Drums", utcTime(2024, 11, 9, 8, 7));
    EXPECT_EQ(result.reportFile, (dir / "Drums" / "澜衡导出报告_20241109-0807.csv").string());
    EXPECT_TRUE(fs::is_regular_file(result.reportFile));
}

TEST(ReportWriter, FolderThatCannotBeCreated)
{
    TempDir dir;
    // A regular file sits where a parent folder is needed, so creating the folder fails.
    quorvale::testing::writeFile(dir / "blocked", "a file where the folder should go");
    AppSettings settings;
    settings.outputDirectory = dir / "blocked" / "reports";
    LanguageScope english(UiLanguage::english);
    const auto result =
        ExportReport::writeReport(exportedBatch(), settings, dir.path(), utcTime(2025, 3, 1, 14, 30));
    EXPECT_EQ(result.reportFile, "");
    // rfind at position 0 is a prefix test; the system's reason follows the " (" and varies.
    EXPECT_EQ(result.reportError.rfind(
                  "Cannot create output folder: " + settings.outputDirectory.string() + " (", 0),
              0u)
        << result.reportError;
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"blocked"});
}

TEST(ReportWriter, FolderWithoutWritePermission)
{
    TempDir dir;
    fs::create_directories(dir / "out");
    // The test folder stays traversable for others, so a child running under another id can reach
    // "out".
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Others may read and enter "out" but not write in it.
    fs::permissions(dir / "out", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    AppSettings settings;
    settings.outputDirectory = dir / "out";
    const auto now = utcTime(2025, 3, 1, 14, 30);
    // If the test runs as root, the child drops to id 65534 before writing, so the permissions
    // above apply to it.
    const auto text = quorvale::testing::runUnprivileged(
        [&]
        {
            LanguageScope chinese(UiLanguage::chinese);
            return ExportReport::writeReport(exportedBatch(), settings, dir.path(), now).reportError;
        });
    ASSERT_TRUE(text.has_value()) << "could not run a child without root privileges";
    // The Chinese message ends with the report path it tried to create.
    EXPECT_EQ(*text, "无法创建输出文件：" + (dir / "out" / "澜衡导出报告_20250301-1430.csv").string());
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(ReportWriter, WantsReportOnlyForCsvVerificationWithAnExportedEntry)
{
    AppSettings settings;
    auto entries = exportedBatch();
    // With default settings the single finished entry makes a report wanted.
    EXPECT_TRUE(ExportReport::wantsReport(entries, settings));
    settings.exportVerify = ExportVerifyMode::verify;
    EXPECT_FALSE(ExportReport::wantsReport(entries, settings));
    settings.exportVerify = ExportVerifyMode::off;
    EXPECT_FALSE(ExportReport::wantsReport(entries, settings));
    settings.exportVerify = ExportVerifyMode::csv;
    // Even with csv mode, an entry with no output path does not count.
    entries[0].outputPath.clear();
    EXPECT_FALSE(ExportReport::wantsReport(entries, settings));
    entries[0].outputPath = "/out/Kick.wav";
    // Nor does a failed entry that has an output path.
    entries[0].status = EntryStatus::failed;
    EXPECT_FALSE(ExportReport::wantsReport(entries, settings));
}
