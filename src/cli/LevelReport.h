#pragma once

#include "controller/AppController.h"

#include <string>
#include <vector>

namespace quorvale::cli
{

// What `level` prints at the end: per entry the level before and after, gain, peak, verdict and
// message, then the summary and the report path; or the same as one JSON object.
struct LevelReport
{
    AppSettings settings;
    ExportSummary summary;
    std::string statusText;
    std::vector<FileEntry> entries;
    std::string outputFolder; // where this batch's files go
    std::vector<std::string> unreadable;
    std::vector<SkippedMultichannelImport> skipped;
    bool anyFailed = false; // an entry failed, or could not be measured

    static LevelReport collect(AppController& controller);
    static std::string toJson(const LevelReport& report);
    static std::string toTable(const LevelReport& report, bool dryRun);
};

} // namespace quorvale::cli
