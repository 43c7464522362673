/*
 * Turns one level measurement into the result shown for a processed file: the level in the
 * measurement's own mode, its deviation from that mode's target, whether it is within tolerance,
 * over the peak ceiling or clipped, and a message listing each problem found.
 */
#include "model/Language.h"
#include "model/Text.h"
#include "export/ExportReport.h"

#include <cmath>

namespace quorvale
{

ProcessedMetrics ExportReport::classify(const LevelMeasurement& measurement, const AppSettings& settings)
{
    ProcessedMetrics metrics;
    // An invalid measurement passes only its error text on; every other field keeps its default,
    // so `valid` stays false.
    if (!measurement.valid)
    {
        metrics.message = measurement.error;
        return metrics;
    }
    metrics.valid = true;
    metrics.asLufs = measurement.asLufs;
    metrics.levelDb = measurement.asLufs ? measurement.lufs : measurement.rmsDb;
    // The measurement's own mode picks the target: a result measured before a mode switch is still
    // judged against the target it was made for.
    const double target = measurement.asLufs ? settings.targetLufs : settings.targetRmsDbfs;
    metrics.peakDb = measurement.peakDb;
    metrics.deviationDb = metrics.levelDb - target;
    // Example: level -13.2 against target -14.0 gives deviation +0.8, which is within a tolerance
    // of 1.0.
    metrics.withinTolerance =
        std::fabs(metrics.deviationDb) <= static_cast<double>(settings.processedToleranceDb);
    // The 0.05 dB margin lets a peak of -0.97 pass a -1.0 ceiling. With no ceiling enforced, the
    // limit is 0.0, so any peak above full scale still counts as over.
    const double ceiling =
        settings.enforcePeakCeiling ? static_cast<double>(settings.peakCeilingDb) + 0.05 : 0.0;
    metrics.overCeiling = metrics.peakDb > ceiling;
    metrics.clipped = measurement.clippedSamples > 0;

    const auto append = [&metrics](const std::string& text)
    {
        if (!metrics.message.empty())
            metrics.message += kListSeparator;
        metrics.message += text;
    };
    if (!metrics.withinTolerance)
        append(tr("偏离目标 ", "Off target ") + (metrics.deviationDb >= 0.0 ? "+" : "") +
               text::formatFixed(metrics.deviationDb, 1) + " dB");
    if (metrics.overCeiling)
        append(tr("峰值超上限", "Peak over ceiling"));
    if (metrics.clipped)
        append(tr("削波", "Clipped"));
    return metrics;
}

} // namespace quorvale
