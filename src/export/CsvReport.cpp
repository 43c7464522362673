/*
 * Builds the CSV export report and the cell formatting it uses. buildCsv writes the byte order
 * mark, two comment lines, a quoted header and one row per entry. Each row picks the written
 * file's re-measurement over the in-memory one and fills its level columns only for active
 * entries. Every free text goes through csvCell, while numbers are written as they are, so a
 * negative value is never given the formula apostrophe.
 */
#include "model/Language.h"
#include "model/Text.h"
#include "export/ExportReport.h"

#include <array>
#include <cmath>
#include <ctime>

namespace quorvale
{
namespace
{

constexpr std::string_view kLineEnd = "\r\n";

std::string dbCell(double db)
{
    // Levels at or below -99 dB are written as "-inf", so a value of -120.0 reads "-inf".
    return db <= -99.0 ? "-inf" : text::formatFixed(db, 1);
}

std::string statusText(const FileEntry& entry)
{
    // Silent and excluded are checked before the status, so either one wins over whatever status
    // the entry has.
    if (entry.isSilentTrack)
        return tr("静音轨道", "Silent track");
    if (entry.excluded)
        return tr("已排除", "Excluded");
    switch (entry.status)
    {
    case EntryStatus::analyzed:
        return tr("已分析", "Analyzed");
    case EntryStatus::warning:
        return tr("警告", "Warning");
    case EntryStatus::skipped:
        return tr("已跳过", "Skipped");
    case EntryStatus::processing:
        return tr("处理中…", "Processing…");
    case EntryStatus::done:
        return tr("完成", "Done");
    case EntryStatus::failed:
        return tr("失败", "Failed");
    // Pending leaves the switch and reaches the final return, as does any value not listed.
    case EntryStatus::pending:
        break;
    }
    return tr("待分析", "Pending");
}

std::string verdict(const ProcessedMetrics& result)
{
    // The checks run in order of severity: a clipped file that is within tolerance still reads
    // "Clipped", and a peak over the ceiling outranks being on target.
    if (!result.valid)
        return "未复测";
    if (result.clipped)
        return tr("削波", "Clipped");
    if (result.overCeiling)
        return tr("峰值超上限", "Peak over ceiling");
    if (result.withinTolerance)
        return tr("达标", "On target");
    return "超差";
}

// Cells are joined by bare commas, so each one must already be escaped by csvCell or be a plain
// number.
std::string joinCells(const std::array<std::string, 15>& cells)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i)
    {
        if (i > 0)
            line += ',';
        line += cells[i];
    }
    return line;
}

std::string row(const FileEntry& entry, const AppSettings& settings)
{
    // Columns 4 to 8 and the verdict stay empty for silent, excluded and pending entries, which
    // have no level or gain to report.
    const bool active = !entry.isSilentTrack && !entry.excluded && entry.status != EntryStatus::pending;
    // The written file's re-measurement when there is one, else the in-memory preview.
    const bool fromOutput = entry.exported.valid;
    const ProcessedMetrics& result = fromOutput ? entry.exported : entry.processed;

    std::array<std::string, 15> cells;
    cells[0] = csvCell(entry.file.filename().string());
    cells[1] = csvCell(entry.relativePath);
    cells[2] = csvCell(entry.outputPath);
    cells[3] = csvCell(statusText(entry));
    if (active)
    {
        cells[4] = dbCell(entry.measuredLevelDb);
        cells[5] = text::formatFixed(settings.currentTarget(), 1);
        cells[6] = fmtSigned(entry.appliedGainDb, 1);
        // An offset under 0.001 dB either way leaves the cell empty rather than writing +0.0.
        if (std::fabs(entry.userOffsetDb) > 0.001)
            cells[7] = fmtSigned(entry.userOffsetDb, 1);
        cells[8] = dbCell(entry.measuredPeakDb);
        cells[12] = csvCell(verdict(result));
    }
    // Result columns depend only on a valid result, so they are filled even when the entry is
    // inactive.
    if (result.valid)
    {
        cells[9] = dbCell(result.levelDb);
        cells[10] = dbCell(result.peakDb);
        cells[11] = fmtSigned(result.deviationDb, 2);
        cells[13] = fromOutput ? "输出文件" : "内存复算";
    }
    // A failed entry reports why it failed; any other entry reports the result's list of problems.
    cells[14] = csvCell(entry.status == EntryStatus::failed ? entry.statusMessage : result.message);
    return joinCells(cells);
}

} // namespace

std::string csvCell(std::string_view text)
{
    const auto doubledQuotes = [text]
    {
        std::string out;
        out.reserve(text.size() + 2);
        for (const char c : text)
        {
            out += c;
            if (c == '"')
                out += '"';
        }
        return out;
    };
    if (!text.empty())
    {
        const char first = text.front();
        // Text that a spreadsheet would take as a formula is quoted with an apostrophe in front:
        // =1+1 becomes "'=1+1".
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r')
            return "\"'" + doubledQuotes() + "\"";
    }
    // For example, a,b becomes "a,b", and say "hi" becomes "say ""hi""".
    if (text.find_first_of(",\"\r\n") != std::string_view::npos)
        return "\"" + doubledQuotes() + "\"";
    return std::string(text);
}

std::string fmtSigned(double value, int decimals)
{
    // Only values above zero get a plus, so 0.0 and -0.0 print without a sign.
    return (value > 0.0 ? "+" : "") + text::formatFixed(value, decimals);
}

std::string formatLocalTime(WallClock::time_point time, const char* format)
{
    const std::time_t seconds = WallClock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[64];
    // If the formatted text does not fit the 64-byte buffer, strftime returns 0 and the result is
    // empty.
    const auto length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

std::string ExportReport::buildCsv(const std::vector<FileEntry>& entries, const AppSettings& settings,
                                   WallClock::time_point time)
{
    const std::string levelUnit = settings.isLufsMode() ? "LUFS" : "dBFS RMS";
    const std::string peakUnit = settings.useTruePeakForWarning ? "dBTP" : "dBFS";

    // The labels stay Chinese in both interface languages; status and verdict cells follow it.
    std::string csv = "\xEF\xBB\xBF";
    // The first comment line holds the title and the export time, down to the minute.
    csv += "# Quorvale 澜衡 导出报告," + formatLocalTime(time, "%Y-%m-%d %H:%M");
    csv += kLineEnd;
    // The second comment line records the settings used: target with unit, the ceiling or "关" when
    // it is off, the tolerance, and the gain mode.
    csv +=
        "# 目标," + text::formatFixed(settings.currentTarget(), 1) + " " + levelUnit + ",峰值上限," +
        (settings.enforcePeakCeiling ? text::formatFixed(settings.peakCeilingDb, 1) + " " + peakUnit : "关") +
        ",容差 ±," + text::formatFixed(settings.processedToleranceDb, 1) + ",增益模式," +
        (settings.gainMode == GainMode::group ? "分组" : "单轨");
    csv += kLineEnd;

    const std::array<std::string, 15> header{"文件",
                                             "相对路径",
                                             "输出文件",
                                             "状态",
                                             "处理前 (" + levelUnit + ")",
                                             "目标 (" + levelUnit + ")",
                                             "增益 (dB)",
                                             "单轨偏移 (dB)",
                                             "处理前峰值 (" + peakUnit + ")",
                                             "输出 (" + levelUnit + ")",
                                             "输出峰值 (" + peakUnit + ")",
                                             "偏差",
                                             "结论",
                                             "复测来源",
                                             "备注"};
    // Header labels go through csvCell as well, so any label with a comma or quote is escaped like
    // a data cell.
    std::array<std::string, 15> headerCells;
    for (std::size_t i = 0; i < header.size(); ++i)
        headerCells[i] = csvCell(header[i]);
    csv += joinCells(headerCells);
    csv += kLineEnd;

    // Every entry gets a row in the given order, including pending and excluded ones.
    for (const auto& entry : entries)
    {
        csv += row(entry, settings);
        csv += kLineEnd;
    }
    return csv;
}

} // namespace quorvale
