#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvale
{

// Counts and report paths of the last export.
struct ExportSummary
{
    bool valid = false;
    int exported = 0;
    int failed = 0;
    int withinTolerance = 0;
    int offTarget = 0;
    int overCeiling = 0;
    int clipped = 0;
    int verified = 0;
    std::string outputDirectory;
    std::vector<std::string> reportFiles;
    std::string reportError;
    std::int64_t completedAtMs = 0;
};

} // namespace quorvale
