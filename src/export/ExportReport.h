#pragma once

#include "model/AppSettings.h"
#include "model/FileEntry.h"
#include "model/LevelMeasurement.h"
#include "model/ProcessedMetrics.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale
{

using WallClock = std::chrono::system_clock;

// What writing the report gave: the report's full path, or the reason there is none.
struct ReportResult
{
    std::string reportFile; // empty when nothing was written
    std::string reportError;
};

// Judges measured results against target, tolerance and ceiling, and writes the CSV report of an
// export. Every operation is reentrant and may run on any thread.
struct ExportReport
{
    static ProcessedMetrics classify(const LevelMeasurement& measurement, const AppSettings& settings);

    // The whole report: byte order mark, two comment lines, the header and one row per entry, each
    // line ending in CR LF. `time` is written in local time.
    static std::string buildCsv(const std::vector<FileEntry>& entries, const AppSettings& settings,
                                WallClock::time_point time);

    // True when the settings ask for the CSV report and at least one entry was exported. The export job
    // also writes no report after a cancel; that decision is its own.
    static bool wantsReport(const std::vector<FileEntry>& entries, const AppSettings& settings);

    // Writes the report into the output folder (the import folder when none is chosen) under a new
    // time-stamped name, through a temporary file and a rename. Failures come back as the result's
    // error text in the interface language.
    static ReportResult writeReport(const std::vector<FileEntry>& entries, const AppSettings& settings,
                                    const std::filesystem::path& importFolder, WallClock::time_point now);
};

// A CSV cell: quoted when it holds a separator, a quote or a line break, and with a leading
// apostrophe inside quotes when a spreadsheet would read it as a formula.
std::string csvCell(std::string_view text);
// "+" for values above 0, then the value with `decimals` decimals: +3.0, 0.0, -2.5.
std::string fmtSigned(double value, int decimals);

// `time` in local time through strftime's `format`.
std::string formatLocalTime(WallClock::time_point time, const char* format);

} // namespace quorvale
