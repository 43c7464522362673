#pragma once

#include <string>

namespace quorvale
{

// A measured result judged against target, tolerance and ceiling, with its message.
struct ProcessedMetrics
{
    bool valid = false;
    double levelDb = -100.0;
    bool asLufs = false;
    double peakDb = -100.0;
    double deviationDb = 0.0;
    bool withinTolerance = false;
    bool overCeiling = false;
    bool clipped = false;
    std::string message;

    void reset() { *this = ProcessedMetrics{}; }
};

} // namespace quorvale
