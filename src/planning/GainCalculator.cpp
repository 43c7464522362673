/*
 * Plans the gain of one measurement and stores a plan in an entry. planForTarget takes the gap
 * from level to target, clamps it to the boost and cut limits, and pulls it back under the peak
 * ceiling when that is enforced. finishPlan then sets the plan's texts and warning flag, and
 * writePlanToEntry copies the gain, predicted peak, status and message into a FileEntry.
 */
#include "planning/GainCalculator.h"

#include "model/Language.h"
#include "planning/GainLimits.h"

#include <algorithm>
#include <cmath>

namespace quorvale
{

using namespace planning_detail;

GainPlan GainCalculator::planForTarget(const LevelMeasurement& measurement, const AppSettings& settings,
                                       double targetDb) const
{
    GainPlan plan;
    if (!measurement.valid)
    {
        // An invalid measurement gets unity gain with a warning, using the measurement's own error
        // text when it has one.
        plan.message = measurement.error.empty() ? tr("测量无效", "Invalid measurement") : measurement.error;
        plan.warning = true;
        return plan;
    }

    const auto limits = GainLimits::from(settings);
    const double level = measurement.asLufs ? measurement.lufs : measurement.rmsDb;
    const double peak = measurement.peak;

    const double wantedDb = targetDb - level;
    plan.gainLinear = limits.clamp(linearFromDb(wantedDb));
    plan.gainDb = dbFromLinear(plan.gainLinear);
    // For example, a -30 LUFS file aimed at -14 wants +16 dB. With a +12 dB boost limit the gain
    // comes out at about +12 dB and clamped is set.
    plan.clamped = std::fabs(plan.gainDb - wantedDb) > kGainToleranceDb;

    if (peak > 0.0 && limits.enforceCeiling)
    {
        const double limit = limits.ceiling / peak;
        if (plan.gainLinear > limit)
        {
            // The cut limit is never broken, even if the peak then stays over the ceiling.
            const double before = plan.gainDb;
            plan.gainLinear = std::max(static_cast<double>(limits.cut), limit);
            plan.gainDb = dbFromLinear(plan.gainLinear);
            // pulledBack is set only when the gain actually fell by more than the tolerance. When
            // the cut already sits above ceiling/peak, the gain may not fall at all.
            plan.pulledBack = before - plan.gainDb > kGainToleranceDb;
        }
    }

    plan.predictedPeakDb = dbFromLinear(peak * plan.gainLinear);
    finishPlan(plan, settings);
    return plan;
}

void writePlanToEntry(FileEntry& entry, const GainPlan& plan, const std::string& targetLabel)
{
    entry.targetLabel = targetLabel;
    entry.appliedGainDb = plan.gainDb;
    entry.predictedPeakDb = plan.predictedPeakDb;
    entry.resetResults();
    // Any warning marks the entry as warning, otherwise it becomes analyzed. Earlier results were
    // dropped by resetResults just before.
    entry.status = plan.warning ? EntryStatus::warning : EntryStatus::analyzed;
    entry.statusMessage = plan.message;
    // A LUFS value measured on audio shorter than 400 ms was not gated, and a note saying so
    // follows any plan text.
    if (entry.measuredLufsApproximate)
    {
        if (!entry.statusMessage.empty())
            entry.statusMessage += kListSeparator;
        entry.statusMessage += tr("短于 400 ms，未门限", "Under 400 ms, ungated");
    }
}

} // namespace quorvale
