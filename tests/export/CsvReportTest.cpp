/*
 * Tests the CSV export: the quoting and formula defusing of csvCell, the sign rule of fmtSigned,
 * and the output of ExportReport::buildCsv. That output has three head lines, a header and one row
 * per FileEntry. Each output's three-byte leading prefix is checked or dropped, and the rest is
 * cut into CRLF-terminated lines, so rows start at index 3 after the title, settings and header
 * lines. LanguageScope sets the interface language for a block. Head labels and source names stay
 * Chinese, while statuses and most verdicts follow the language.
 */
#include "ReportTime.h"
#include "model/Text.h"
#include "export/ExportReport.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace quorvale;
using quorvale::testing::LanguageScope;
using quorvale::testing::utcTime;

namespace
{

// Splits on CR LF only, so a bare LF or CR inside a quoted cell stays within its line. Text after
// the last CR LF fails the expectation and is dropped.
std::vector<std::string> lines(const std::string& csv)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < csv.size())
    {
        const auto end = csv.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos)
            break;
        out.push_back(csv.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// A finished entry carrying both an exported re-measurement and an in-memory one, so the rows show
// which of the two a report prefers.
FileEntry doneEntry()
{
    FileEntry e;
    e.file = "/in/Drums/Kick.wav";
    e.relativePath = "Drums/Kick.wav";
    e.outputPath = "/out/Drums_leveled_-18.0RMS/Kick.wav";
    e.status = EntryStatus::done;
    e.measuredLevelDb = -21.04;
    e.measuredPeakDb = -4.96;
    e.appliedGainDb = 3.0;
    e.exported.valid = true;
    e.exported.levelDb = -17.88;
    e.exported.peakDb = -1.93;
    e.exported.deviationDb = 0.123;
    e.exported.withinTolerance = true;
    e.processed.valid = true;
    e.processed.message = "preview only";
    return e;
}

} // namespace

TEST(CsvCell, QuotesAndDefusesFormulas)
{
    // A leading -, =, +, @, tab or CR gets an apostrophe and forces quoting, and inner quotes are
    // still doubled. Commas, quotes and line breaks anywhere also force quoting. A dash elsewhere,
    // as in a-b, and non-ASCII text pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plain.wav", "plain.wav"},
        {"", ""},
        {"-kick.wav", "\"'-kick.wav\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"=say \"hi\"", "\"'=say \"\"hi\"\"\""},
        {"Drums, loud/a.wav", "\"Drums, loud/a.wav\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"鼓/底鼓.wav", "鼓/底鼓.wav"},
        {"a-b", "a-b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(csvCell(in), out) << in;
}

TEST(FmtSigned, SignOnlyForPositiveValues)
{
    EXPECT_EQ(fmtSigned(3.0, 1), "+3.0");
    // Zero gets no sign, and -0.126 rounds to -0.13 at two places.
    EXPECT_EQ(fmtSigned(0.0, 1), "0.0");
    EXPECT_EQ(fmtSigned(-2.5, 1), "-2.5");
    EXPECT_EQ(fmtSigned(0.123, 2), "+0.12");
    EXPECT_EQ(fmtSigned(-0.126, 2), "-0.13");
}

TEST(BuildCsv, HeadLinesAndHeaderInRmsMode)
{
    LanguageScope english(UiLanguage::english); // labels stay Chinese
    // With no entries, only the three head lines are written.
    const auto csv = ExportReport::buildCsv({}, AppSettings{}, utcTime(2025, 3, 1, 14, 30));
    ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    const auto l = lines(csv.substr(3));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "# Quorvale 澜衡 导出报告,2025-03-01 14:30");
    EXPECT_EQ(l[1], "# 目标,-18.0 dBFS RMS,峰值上限,-1.0 dBTP,容差 ±,0.5,增益模式,单轨");
    EXPECT_EQ(l[2], "文件,相对路径,输出文件,状态,处理前 (dBFS RMS),目标 (dBFS RMS),增益 (dB),单轨偏移 (dB),"
                    "处理前峰值 (dBTP),输出 (dBFS RMS),输出峰值 (dBTP),偏差,结论,复测来源,备注");
}

TEST(BuildCsv, HeadLinesInLufsGroupModeWithoutCeiling)
{
    AppSettings settings;
    settings.targetMode = TargetLevelMode::lufs;
    settings.targetLufs = -14.5f;
    settings.enforcePeakCeiling = false;
    settings.useTruePeakForWarning = false;
    settings.gainMode = GainMode::group;
    const auto l = lines(ExportReport::buildCsv({}, settings, utcTime(2025, 12, 31, 9, 5)).substr(3));
    EXPECT_EQ(l[0], "# Quorvale 澜衡 导出报告,2025-12-31 09:05");
    // With useTruePeakForWarning off, the peak unit becomes dBFS instead of dBTP. A disabled
    // ceiling is written as a word instead of a number.
    EXPECT_EQ(l[1], "# 目标,-14.5 LUFS,峰值上限,关,容差 ±,0.5,增益模式,分组");
    EXPECT_EQ(text::split(l[2], ',')[4], "处理前 (LUFS)");
    EXPECT_EQ(text::split(l[2], ',')[8], "处理前峰值 (dBFS)");
}

TEST(BuildCsv, RowsForEachKindOfEntry)
{
    LanguageScope english(UiLanguage::english);
    FileEntry done = doneEntry();
    done.userOffsetDb = -2.5;

    FileEntry preview = doneEntry();
    preview.file = "/in/-Snare.wav";
    preview.relativePath = "Snare, top/-Snare.wav";
    preview.status = EntryStatus::analyzed;
    preview.outputPath.clear();
    preview.exported.reset();
    preview.appliedGainDb = 0.0;
    preview.processed = {
        true, -21.7, false, 0.2, 3.3, false, true, false, "Off target +3.3 dB，Peak over ceiling"};

    FileEntry pending;
    pending.file = "/in/Pending.wav";
    pending.relativePath = "Pending.wav";

    FileEntry silent = doneEntry();
    silent.isSilentTrack = true;
    silent.status = EntryStatus::skipped;
    silent.exported.reset();
    silent.processed.reset();

    FileEntry failed = doneEntry();
    failed.status = EntryStatus::failed;
    failed.exported.reset();
    failed.processed.reset();
    failed.statusMessage = "Write failed; check free disk space";
    failed.measuredPeakDb = -100.0;

    FileEntry excluded = doneEntry();
    excluded.excluded = true;
    excluded.status = EntryStatus::skipped;

    const auto l = lines(ExportReport::buildCsv({done, preview, pending, silent, failed, excluded},
                                                AppSettings{}, utcTime(2025, 3, 1, 14, 30))
                             .substr(3));
    // Three head lines plus one row for each of the six entries.
    ASSERT_EQ(l.size(), 9u);
    // Levels are rounded to one place (-21.04 to -21.0, -4.96 to -5.0), and the deviation 0.123
    // becomes +0.12, with a sign and two places. The exported re-measurement wins over the
    // processed one, so the remark is empty and the source column names the output file.
    EXPECT_EQ(l[3],
              "Kick.wav,Drums/Kick.wav,/out/Drums_leveled_-18.0RMS/Kick.wav,Done,-21.0,-18.0,+3.0,-2.5,-5.0,"
              "-17.9,-1.9,+0.12,On target,输出文件,");
    // The file cell takes only the last path component and defuses it, and the relative path is
    // quoted for its comma. Without an exported measurement, the in-memory one fills the output
    // cells and the remark. The verdict shows only the peak finding, although the deviation is
    // also out of tolerance. A zero gain prints as 0.0 without a sign, an unset user offset leaves
    // its cell empty, and the peak 0.2 prints without a plus sign.
    EXPECT_EQ(l[4],
              "\"'-Snare.wav\",\"Snare, top/-Snare.wav\",,Analyzed,-21.0,-18.0,0.0,,-5.0,-21.7,0.2,+3.30,"
              "Peak over ceiling,内存复算,Off target +3.3 dB，Peak over ceiling");
    // A default entry prints its names and status with every other cell empty.
    EXPECT_EQ(l[5], "Pending.wav,Pending.wav,,Pending,,,,,,,,,,,");
    // A silent track blanks every measured cell, even though the entry still holds measured
    // values.
    EXPECT_EQ(l[6], "Kick.wav,Drums/Kick.wav,/out/Drums_leveled_-18.0RMS/Kick.wav,Silent track,,,,,,,,,,,");
    // A peak of -100 prints as -inf. With neither re-measurement present, the output cells are
    // empty, the source column says the file was not re-measured, and the status message becomes
    // the remark.
    EXPECT_EQ(l[7],
              "Kick.wav,Drums/Kick.wav,/out/Drums_leveled_-18.0RMS/Kick.wav,Failed,-21.0,-18.0,+3.0,,-inf,"
              ",,,未复测,,Write failed; check free disk space");
    // An excluded entry keeps only its exported re-measurement and gets no verdict.
    EXPECT_EQ(l[8],
              "Kick.wav,Drums/Kick.wav,/out/Drums_leveled_-18.0RMS/Kick.wav,Excluded,,,,,,-17.9,-1.9,+0.12,,"
              "输出文件,");
}

TEST(BuildCsv, VerdictsAndStatusesFollowTheInterfaceLanguage)
{
    FileEntry clipped = doneEntry();
    clipped.exported.clipped = true;
    clipped.exported.overCeiling = true;
    FileEntry off = doneEntry();
    off.exported.withinTolerance = false;
    FileEntry over = doneEntry();
    over.exported.overCeiling = true;
    const std::vector<FileEntry> entries{clipped, off, over, doneEntry()};
    // Rebuilds the CSV on each call, so the language scope active at that call applies. Splitting
    // on commas works because none of these cells contain one. Column 3 is the status and column
    // 12 the verdict.
    const auto cells = [&entries](std::size_t row)
    {
        return text::split(
            lines(ExportReport::buildCsv(entries, AppSettings{}, utcTime(2025, 1, 1, 0, 0)))[3 + row], ',');
    };
    {
        LanguageScope chinese(UiLanguage::chinese);
        EXPECT_EQ(cells(0)[3], "完成");
        // Clipping outranks the ceiling finding when both are set.
        EXPECT_EQ(cells(0)[12], "削波");
        EXPECT_EQ(cells(1)[12], "超差");
        EXPECT_EQ(cells(2)[12], "峰值超上限");
        EXPECT_EQ(cells(3)[12], "达标");
    }
    LanguageScope english(UiLanguage::english);
    EXPECT_EQ(cells(0)[12], "Clipped");
    // The off-target verdict stays Chinese under the English scope, unlike the other verdicts.
    EXPECT_EQ(cells(1)[12], "超差");
    EXPECT_EQ(cells(2)[12], "Peak over ceiling");
    EXPECT_EQ(cells(3)[12], "On target");
}
