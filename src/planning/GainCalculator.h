#pragma once

#include "model/AppSettings.h"
#include "model/FileEntry.h"
#include "model/LevelMeasurement.h"
#include "planning/GainPlan.h"

#include <string>
#include <vector>

namespace quorvale
{

// Turns measurements and settings into gains: to the target within the boost and cut limits, pulled
// back under the peak ceiling when asked. Stateless; every operation may run on any thread, on data
// the caller owns.
class GainCalculator
{
public:
    // One entry towards `targetDb` (dB in the measurement's own unit).
    GainPlan planForTarget(const LevelMeasurement& measurement, const AppSettings& settings,
                           double targetDb) const;

    // Re-plans every eligible entry in place: per entry in track mode, one gain per group key in group
    // mode. Entries measured in the other level mode, silent, pending or failed are left alone.
    static void planBatch(std::vector<FileEntry>& entries, const AppSettings& settings);
};

// Stores `plan` in `entry`, labelled with the target it was planned against, and drops earlier
// previews and exports, which the new gain makes stale.
void writePlanToEntry(FileEntry& entry, const GainPlan& plan, const std::string& targetLabel);

} // namespace quorvale
