/*
 * Renders a list of measured files as JSON, CSV or an aligned text table for the analyze command.
 * JSON and CSV carry the same fields in the same order, with unmeasured optional values as null or
 * an empty cell. The table uses localized headings, leaves out the loudness-profile columns when
 * no file has them, and appends footnotes. The helpers at the top format single values: CSV
 * quoting, full-precision numbers, dB texts with "-" for missing values, and terminal column
 * widths for alignment.
 */
#include "AnalyzeOutput.h"

#include "model/Language.h"
#include "model/Text.h"
#include "model/UiStrings.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvale::cli
{
namespace
{
std::string csvCell(const std::string& s)
{
    // Quoting happens only when the text holds a comma, quote or line break. Inner quotes are
    // doubled, so say"hi",x becomes "say""hi"",x".
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string number(double v)
{
    // fmt's default form for a double is the shortest text that reads back to the same value, so
    // CSV numbers keep full precision.
    return fmt::format("{}", v);
}

std::string levelText(const LevelMeasurement& m)
{
    if (!m.valid)
        return "-";
    // The asterisk marks ungated loudness, explained by the footnote under the table.
    return text::formatFixed(m.levelDb(), 1) + (m.asLufs ? " LUFS" : " dBFS") +
           (m.lufsApproximate ? "*" : "");
}

std::string dbText(double db, const char* unit)
{
    // A value at or below -100 dB prints as "-" rather than a number.
    return db <= -100.0 ? std::string("-") : text::formatFixed(db, 1) + " " + unit;
}

std::string optionalText(const std::optional<double>& value, const char* unit)
{
    return value ? text::formatFixed(*value, 1) + " " + unit : std::string("-");
}

nlohmann::ordered_json optionalJson(const std::optional<double>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

std::string optionalCell(const std::optional<double>& value)
{
    return value ? number(*value) : std::string();
}

bool hasLoudnessProfile(const LevelMeasurement& m)
{
    // True when any of the three loudness-profile values was measured.
    return m.loudnessRange || m.maxMomentaryLufs || m.maxShortTermLufs;
}

// Columns a text takes on a terminal (wide East Asian characters take two).
std::size_t displayColumns(const std::string& utf8)
{
    std::size_t columns = 0;
    for (std::size_t i = 0; i < utf8.size();)
    {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, anything else four. Three- and four-byte characters count as two columns, so "文件"
        // (six bytes) takes four columns, the same as "File".
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        columns += len >= 3 ? 2 : 1;
        i += static_cast<std::size_t>(len);
    }
    return columns;
}
} // namespace

std::string formatAnalysisJson(const std::vector<AnalyzedFile>& files, bool withWaveform)
{
    // ordered_json keeps keys in insertion order, so every object lists its fields in the order
    // written below.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& f : files)
    {
        const auto& m = f.measurement;
        nlohmann::ordered_json j;
        j["path"] = f.path.string();
        j["durationSeconds"] = f.durationSeconds();
        j["sampleRate"] = f.info.sampleRate;
        j["channels"] = f.info.channels;
        j["valid"] = m.valid;
        j["asLufs"] = m.asLufs;
        j["lufs"] = m.lufs;
        j["rmsDb"] = m.rmsDb;
        j["peakDb"] = m.peakDb;
        j["samplePeakDb"] = m.samplePeakDb;
        j["lufsApproximate"] = m.lufsApproximate;
        j["silent"] = m.silent;
        j["clippedSamples"] = m.clippedSamples;
        j["error"] = m.error;
        j["loudnessRange"] = optionalJson(m.loudnessRange);
        j["maxMomentaryLufs"] = optionalJson(m.maxMomentaryLufs);
        j["maxShortTermLufs"] = optionalJson(m.maxShortTermLufs);
        j["dualMono"] = m.dualMono;
        if (withWaveform)
            j["waveform"] = m.waveform;
        array.push_back(std::move(j));
    }
    // Invalid UTF-8 in a file name is replaced rather than aborting the whole report.
    return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string formatAnalysisCsv(const std::vector<AnalyzedFile>& files)
{
    // The header and the format string below must list the same 18 fields in the same order. Only
    // the path and the error text can hold commas or quotes, so only they go through csvCell.
    std::string out = "path,durationSeconds,sampleRate,channels,valid,asLufs,lufs,rmsDb,peakDb,samplePeakDb,"
                      "lufsApproximate,silent,clippedSamples,error,loudnessRange,maxMomentaryLufs,"
                      "maxShortTermLufs,dualMono\n";
    auto flag = [](bool b)
    {
        return b ? "true" : "false";
    };
    for (const auto& f : files)
    {
        const auto& m = f.measurement;
        out +=
            fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csvCell(f.path.string()),
                        number(f.durationSeconds()), number(f.info.sampleRate), f.info.channels,
                        flag(m.valid), flag(m.asLufs), number(m.lufs), number(m.rmsDb), number(m.peakDb),
                        number(m.samplePeakDb), flag(m.lufsApproximate), flag(m.silent), m.clippedSamples,
                        csvCell(m.error), optionalCell(m.loudnessRange), optionalCell(m.maxMomentaryLufs),
                        optionalCell(m.maxShortTermLufs), flag(m.dualMono));
    }
    return out;
}

std::string formatAnalysisTable(const std::vector<AnalyzedFile>& files, bool truePeak)
{
    // The loudness range and maxima follow the level, and only when some file has them: an RMS
    // table stays as narrow as it was.
    const bool profile = std::any_of(files.begin(), files.end(),
                                     [](const AnalyzedFile& f) { return hasLoudnessProfile(f.measurement); });
    // The header and the rows get the same optional profile columns, so every row has exactly
    // header.size() cells, which the width loop relies on.
    std::vector<std::string> header{tr("文件", "File"), tr("电平", "Level")};
    if (profile)
        header.insert(header.end(), {tr("响度范围", "LRA"), tr("最大瞬时", "Max momentary"),
                                     tr("最大短期", "Max short-term")});
    header.insert(header.end(), {tr("峰值", "Peak"), tr("采样峰值", "Sample peak"), tr("削波", "Clipped"),
                                 tr("时长", "Duration"), tr("错误", "Error")});
    std::vector<std::vector<std::string>> rows;
    std::vector<const AnalyzedFile*> dualMono;
    bool approximate = false;
    for (const auto& f : files)
    {
        const auto& m = f.measurement;
        approximate = approximate || (m.valid && m.lufsApproximate);
        if (m.dualMono)
            dualMono.push_back(&f);
        // Peaks are shown only when a reader reported channels, the run was not cancelled and the
        // sample peak is above -100 dB; otherwise both peak cells are "-".
        const bool hasPeak = f.info.channels > 0 && m.error != "Cancelled" && m.samplePeakDb > -100.0;
        std::vector<std::string> row{f.path.string(), levelText(m)};
        if (profile)
            row.insert(row.end(),
                       {optionalText(m.loudnessRange, "LU"), optionalText(m.maxMomentaryLufs, "LUFS"),
                        optionalText(m.maxShortTermLufs, "LUFS")});
        row.insert(row.end(),
                   {hasPeak ? dbText(m.peakDb, truePeak ? "dBTP" : "dBFS") : "-",
                    hasPeak ? dbText(m.samplePeakDb, "dBFS") : "-", std::to_string(m.clippedSamples),
                    f.info.sampleRate > 0 ? text::formatFixed(f.durationSeconds(), 2) + " s" : "-", m.error});
        rows.push_back(std::move(row));
    }
    // Each column is as wide as its widest cell in terminal columns, header included.
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c)
    {
        width[c] = displayColumns(header[c]);
        for (const auto& r : rows)
            width[c] = std::max(width[c], displayColumns(r[c]));
    }
    auto line = [&](const std::vector<std::string>& cells)
    {
        std::string out;
        for (std::size_t c = 0; c < cells.size(); ++c)
        {
            const bool last = c + 1 == cells.size();
            // The file column and the last (error) column are left-aligned. Every column between
            // them is right-aligned so the decimal points line up.
            const bool right = c >= 1 && !last; // numbers line up on the right
            const std::string pad(width[c] - displayColumns(cells[c]), ' ');
            // The last cell is neither padded nor followed by a separator. Trailing spaces are
            // trimmed below, so a row with an empty error ends at the duration.
            out += right ? pad + cells[c] : cells[c] + (last ? std::string() : pad);
            if (!last)
                out += "  ";
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out + "\n";
    };
    std::string out = line(header);
    for (const auto& r : rows)
        out += line(r);
    if (approximate)
        out += tr("* 短于 400 ms，未门限\n", "* shorter than 400 ms: ungated loudness\n");
    // Dual-mono notes follow in file order, one line each, after the table and the footnote.
    for (const auto* f : dualMono)
        out += f->path.string() + tr("：", ": ") + UiStrings::dualMonoHint() + "\n";
    return out;
}

} // namespace quorvale::cli
