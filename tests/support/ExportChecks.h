#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Looking at what an export left on disk: unfinished files, finished outputs and the report's rows.

namespace quorvale::testing
{

// A render's unfinished file: hidden, with ".part-" in its name.
bool looksTemporary(const std::filesystem::path& file);

struct OutputScan
{
    std::vector<std::filesystem::path> temporaries;
    std::vector<std::filesystem::path> outputs; // every other plain file, sorted
};

// Every plain file below `root` (none when it does not exist), sorted into the two kinds.
OutputScan scanOutputs(const std::filesystem::path& root);

// Frames that decode from `file` to its end; 0 when it cannot be opened.
std::size_t framesIn(const std::filesystem::path& file);

struct ReportRow
{
    std::string status; // the status cell
    std::string note;   // the last cell: a failure's text, or the result's
};

// A written file's bytes with the time stamp of a float WAV's PEAK chunk zeroed. libsndfile records
// there the second the file was written, so two renders of the same thing differ in those four bytes
// when a second ends between them; everything else must be the same.
std::string withoutPeakTime(std::string bytes);

// The offset of the first byte where `a` and `b` differ (the shorter size when one is a prefix of the
// other), or npos when they are equal.
std::size_t firstDifference(const std::string& a, const std::string& b);

// The rows of a CSV export report, by source file name.
std::map<std::string, ReportRow> reportRows(const std::string& csv);

} // namespace quorvale::testing
