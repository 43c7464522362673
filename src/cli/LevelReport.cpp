/*
 * Gathers the end-of-run state of a level job from the controller into a LevelReport, then renders
 * it as pretty-printed JSON or as an aligned text table. collect takes a snapshot under the
 * controller lock, so toJson and toTable work only on that copy and never touch the controller.
 * The helpers in the anonymous namespace build the table's cells: dbCell and signedCell format
 * numbers to one decimal, verdict picks one label per entry, and pad aligns text by terminal
 * columns rather than bytes.
 */
#include "LevelReport.h"

#include "ProgressLine.h"
#include "bridge/WebAppStateSerializer.h"
#include "export/OutputPaths.h"
#include "model/Language.h"
#include "model/Text.h"
#include "model/UiStrings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvale::cli
{

namespace
{
// An entry counts as unmeasured when it ended as a warning, is not a silent track, and its level
// is still at or below -99 dB; collect treats this like a failure when it sets anyFailed.
bool couldNotMeasure(const FileEntry& e)
{
    return e.status == EntryStatus::warning && !e.isSilentTrack && e.measuredLevelDb <= -99.0;
}

// Levels at or below -99 print as "-inf"; anything higher prints with one decimal place.
std::string dbCell(double value)
{
    return value <= -99.0 ? "-inf" : text::formatFixed(value, 1);
}

// Positive values get an explicit plus sign so gains read as "+3.0"; zero gets no sign.
std::string signedCell(double value)
{
    return (value > 0 ? "+" : "") + text::formatFixed(value, 1);
}

// The checks run in priority order, so a silent track that is also excluded reads "Silent track",
// and a clipped result reads "Clipped" even when it is also over the ceiling. The exported
// measurement is preferred over the processed one. If neither is valid, the label depends only on
// whether the entry is still pending.
std::string verdict(const FileEntry& e)
{
    if (e.isSilentTrack)
        return tr("静音轨道", "Silent track");
    if (e.excluded)
        return tr("已排除", "Excluded");
    if (e.status == EntryStatus::failed)
        return tr("失败", "Failed");
    const auto& r = e.exported.valid ? e.exported : e.processed;
    if (!r.valid)
        return e.status == EntryStatus::pending ? tr("待分析", "Pending") : tr("未复测", "Not verified");
    if (r.clipped)
        return tr("削波", "Clipped");
    if (r.overCeiling)
        return tr("峰值超上限", "Peak over ceiling");
    if (r.withinTolerance)
        return tr("达标", "On target");
    return tr("超差", "Off target");
}

// Text already wider than width comes back unchanged. With right set, the fill goes in front of
// the text, which right-aligns it.
std::string pad(const std::string& s, int width, bool right = false)
{
    const int fill = std::max(0, width - displayWidth(s));
    return right ? std::string(static_cast<std::size_t>(fill), ' ') + s
                 : s + std::string(static_cast<std::size_t>(fill), ' ');
}
} // namespace

LevelReport LevelReport::collect(AppController& controller)
{
    LevelReport r;
    r.settings = controller.settings();
    // Everything below is copied under the lock, so the summary, the status and the entries all
    // come from the same moment.
    std::lock_guard guard(controller.lock);
    r.summary = controller.lastExport;
    r.statusText = controller.statusText;
    r.entries = controller.entries;
    // Without an import folder, outputFolder stays empty and toTable falls back to the summary's
    // output directory.
    if (!controller.importFolder.empty())
        r.outputFolder = OutputPaths::resolveOutputDirectory(r.settings.outputDirectory,
                                                             controller.importFolder, "", r.settings)
                             .string();
    r.unreadable = controller.lastImportUnreadable;
    r.skipped = controller.lastImportSkipped;
    // Any unreadable import marks the run as failed before the entries are checked.
    r.anyFailed = !r.unreadable.empty();
    for (const auto& e : r.entries)
        if (e.status == EntryStatus::failed || couldNotMeasure(e))
            r.anyFailed = true;
    return r;
}

std::string LevelReport::toJson(const LevelReport& report)
{
    // ordered_json keeps keys in insertion order, so fields appear in the order they are written
    // here.
    nlohmann::ordered_json j;
    const auto& s = report.summary;
    auto& summary = j["summary"];
    summary["valid"] = s.valid;
    summary["exported"] = s.exported;
    summary["failed"] = s.failed;
    summary["withinTolerance"] = s.withinTolerance;
    summary["offTarget"] = s.offTarget;
    summary["overCeiling"] = s.overCeiling;
    summary["clipped"] = s.clipped;
    summary["verified"] = s.verified;
    summary["outputDirectory"] = s.outputDirectory;
    summary["reportFiles"] = s.reportFiles;
    summary["reportError"] = s.reportError;
    summary["completedAtMs"] = s.completedAtMs;
    summary["statusText"] = report.statusText;
    summary["unreadable"] = report.unreadable;
    // An empty array is written when nothing was skipped, so the key is always present.
    auto& skipped = summary["skippedMultichannel"];
    skipped = nlohmann::ordered_json::array();
    for (const auto& sk : report.skipped)
        skipped.push_back({{"path", sk.path}, {"channels", sk.channelCount}});
    auto& entries = j["entries"];
    entries = nlohmann::ordered_json::array();
    for (const auto& e : report.entries)
    {
        nlohmann::ordered_json o;
        o["path"] = e.file.string();
        o["relativePath"] = e.relativePath;
        o["outputPath"] = e.outputPath;
        o["status"] = std::string(entryStatusName(e.status));
        o["statusMessage"] = e.statusMessage;
        o["measuredLevelDb"] = e.measuredLevelDb;
        o["measuredAsLufs"] = e.measuredAsLufs;
        o["measuredPeakDb"] = e.measuredPeakDb;
        o["appliedGainDb"] = e.appliedGainDb;
        o["predictedPeakDb"] = e.predictedPeakDb;
        o["groupKey"] = e.groupKey;
        o["groupLevelDb"] = e.groupLevelDb;
        // The processed and exported keys appear only when that measurement is valid.
        if (e.processed.valid)
            o["processed"] = bridge::WebAppStateSerializer::metricsToVar(e.processed);
        if (e.exported.valid)
            o["exported"] = bridge::WebAppStateSerializer::metricsToVar(e.exported);
        // Absent optional statistics become JSON null rather than being left out.
        const auto orNull = [](const std::optional<double>& v)
        {
            return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
        };
        o["loudnessRange"] = orNull(e.loudnessRange);
        o["maxMomentaryLufs"] = orNull(e.maxMomentaryLufs);
        o["maxShortTermLufs"] = orNull(e.maxShortTermLufs);
        o["dualMono"] = e.dualMono;
        entries.push_back(std::move(o));
    }
    return j.dump(2) + "\n";
}

std::string LevelReport::toTable(const LevelReport& report, bool dryRun)
{
    const auto unit = report.settings.isLufsMode() ? std::string("LUFS") : std::string("dBFS");
    const std::vector<std::string> header = {tr("文件", "File"),
                                             tr("处理前", "Before") + " (" + unit + ")",
                                             tr("处理后", "After") + " (" + unit + ")",
                                             tr("增益", "Gain") + " (dB)",
                                             tr("峰值", "Peak") + " (dB)",
                                             tr("结论", "Verdict"),
                                             tr("备注", "Message")};
    std::vector<std::vector<std::string>> rows;
    for (const auto& e : report.entries)
    {
        // Before-level and gain are blank for silent, excluded and pending entries.
        const bool active = !e.isSilentTrack && !e.excluded && e.status != EntryStatus::pending;
        const auto& r = e.exported.valid ? e.exported : e.processed;
        // A failed entry always shows its status message; otherwise the chosen measurement's
        // message is used when it is valid.
        std::string message =
            e.status == EntryStatus::failed ? e.statusMessage : (r.valid ? r.message : e.statusMessage);
        // The dual-mono hint is joined with the list separator only when a message is already
        // there.
        if (e.dualMono)
            message += (message.empty() ? "" : std::string(kListSeparator)) + UiStrings::dualMonoHint();
        // The peak cell shows the measured peak, else the predicted peak for active entries, else
        // nothing.
        rows.push_back({e.relativePath, active ? dbCell(e.measuredLevelDb) : "",
                        r.valid ? dbCell(r.levelDb) : "", active ? signedCell(e.appliedGainDb) : "",
                        r.valid ? dbCell(r.peakDb) : (active ? dbCell(e.predictedPeakDb) : ""), verdict(e),
                        message});
    }
    std::vector<int> widths(header.size());
    for (std::size_t c = 0; c < header.size(); ++c)
    {
        widths[c] = displayWidth(header[c]);
        for (const auto& row : rows)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells)
    {
        std::string l;
        for (std::size_t c = 0; c < cells.size(); ++c)
        {
            // Columns 1 to 4 (Before, After, Gain, Peak) are right-aligned. The last column is
            // never padded, and trailing spaces are stripped.
            const bool numeric = c >= 1 && c <= 4;
            l += (c ? "  " : "") + (c + 1 == cells.size() ? cells[c] : pad(cells[c], widths[c], numeric));
        }
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        out += l + "\n";
    };
    line(header);
    for (const auto& row : rows)
        line(row);
    // After a blank line come the status text, then one line per unreadable file and one per
    // skipped multichannel file.
    out += "\n" + report.statusText + "\n";
    for (const auto& path : report.unreadable)
        out += tr("无法读取：", "Could not read: ") + path + "\n";
    for (const auto& sk : report.skipped)
        out += tr("已跳过多声道文件：", "Skipped multichannel file: ") + sk.path +
               (isEnglish() ? fmt::format(" ({} channels)", sk.channelCount)
                            : fmt::format(" （{} 声道）", sk.channelCount)) +
               "\n";
    // A dry run omits the output folder and report lines; otherwise they appear only when the
    // summary is valid.
    if (dryRun)
        out += tr("预演：未写入任何文件。", "Dry run: nothing was written.") + "\n";
    else if (report.summary.valid)
    {
        out += tr("输出文件夹：", "Output folder: ") +
               (report.outputFolder.empty() ? report.summary.outputDirectory : report.outputFolder) + "\n";
        for (const auto& f : report.summary.reportFiles)
            out += tr("报告：", "Report: ") + f + "\n";
        if (!report.summary.reportError.empty())
            out += report.summary.reportError + "\n";
    }
    return out;
}

} // namespace quorvale::cli
