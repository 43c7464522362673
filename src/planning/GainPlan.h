#pragma once

#include <string>

namespace quorvale
{

// The planned gain of one entry, with the flags and texts that explain it.
struct GainPlan
{
    double gainLinear = 1.0;
    double gainDb = 0.0;
    double predictedPeakDb = -100.0; // dB of gainLinear x the entry's linear peak
    bool clamped = false;            // the wanted gain lay outside the boost/cut limits
    bool pulledBack = false;         // the gain was reduced to respect the peak ceiling
    bool warning = false; // any flag above, a predicted peak over the ceiling, or no valid measurement
    std::string message;  // the warning texts joined with "，", in the interface language
};

} // namespace quorvale
