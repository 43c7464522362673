/*
 * Turns one settings snapshot into linear gain limits and holds the conversions and the closing
 * step shared by planForTarget and batch planning. from() reads the boost, cut and ceiling, and
 * clamp() applies the boost and cut. finishPlan() turns a plan's flags and predicted peak into its
 * message and warning flag.
 */
#include "planning/GainLimits.h"

#include "model/Decibels.h"
#include "model/Language.h"

#include <string>
#include <vector>

namespace quorvale::planning_detail
{

GainLimits GainLimits::from(const AppSettings& settings)
{
    GainLimits limits;
    limits.boost = decibelsToGainF(settings.maxGainUpDb);
    // The cut setting is negated into a dB value, so maxGainDownDb = 12 gives a floor of about
    // 0.25.
    limits.cut = decibelsToGainF(-settings.maxGainDownDb);
    limits.ceiling = decibelsToGain(static_cast<double>(settings.peakCeilingDb));
    limits.enforceCeiling = settings.enforcePeakCeiling;
    return limits;
}

float GainLimits::clamp(float g) const
{
    if (g < cut)
        return cut;
    if (g > boost)
        return boost;
    return g;
}

float linearFromDb(double db)
{
    // The dB value is narrowed to float first, so every gain in planning carries the same
    // single-precision rounding.
    return decibelsToGainF(static_cast<float>(db));
}

double dbFromLinear(double linear)
{
    return static_cast<double>(gainToDecibelsF(static_cast<float>(linear)));
}

void finishPlan(GainPlan& plan, const AppSettings& settings)
{
    // A predicted peak counts as over the ceiling only when it is above it by more than the
    // tolerance. For example, -0.995 dB against a -1 dB ceiling does not warn.
    const bool overCeiling =
        plan.predictedPeakDb > static_cast<double>(settings.peakCeilingDb) + kGainToleranceDb;
    std::vector<std::string> texts;
    if (plan.clamped)
        texts.push_back(tr("增益已限制", "Gain clamped"));
    if (plan.pulledBack)
        texts.push_back(tr("已按峰值上限回退增益", "Gain pulled back to peak ceiling"));
    // The true-peak setting changes only the wording of the warning, not the test.
    if (overCeiling)
        texts.push_back(settings.useTruePeakForWarning ? tr("真峰值警告", "True peak warning")
                                                       : tr("峰值警告", "Peak warning"));
    // The message is rebuilt from scratch, so calling finishPlan again never duplicates texts.
    plan.message.clear();
    for (const auto& text : texts)
    {
        if (!plan.message.empty())
            plan.message += kListSeparator;
        plan.message += text;
    }
    plan.warning = plan.clamped || plan.pulledBack || overCeiling;
}

} // namespace quorvale::planning_detail
