/*
 * Measures the entries of an analyse request in parallel, stores each measurement in its entry and
 * then plans gains for the whole batch. executeAnalyze moves the entries into shared storage, and
 * each pool unit writes only the entry at its own index. A shared atomic counts finished units,
 * and each unit reports through the request's callbacks. The entries go back into the request only
 * after the pool has returned. applyMeasurementToEntry is where a measurement becomes entry state,
 * and it chooses between group and track planning.
 */
#include "AnalyzeJob.h"

#include "EntryJobs.h"
#include "analysis/LevelAnalyzer.h"
#include "export/SourceCheck.h"
#include "model/Language.h"
#include "planning/GainCalculator.h"

#include <atomic>
#include <memory>

namespace quorvale
{

namespace
{
// The note an entry gets when its measurement reports the loudness as approximate.
std::string ungatedNote()
{
    return tr("短于 400 ms，未门限", "Under 400 ms, ungated");
}

// What a changed source was measured as no longer holds: it is measured as a new entry would be, so a
// failed measurement leaves no old level behind for the plan to use.
void forgetMeasurement(FileEntry& entry)
{
    // A default-constructed entry supplies the reset values, so these stay in step with
    // FileEntry's own defaults; the file, its paths and its group key are left as they are.
    const FileEntry fresh;
    entry.isSilentTrack = false;
    entry.measuredLevelDb = fresh.measuredLevelDb;
    entry.measuredAsLufs = fresh.measuredAsLufs;
    entry.measuredLufsApproximate = fresh.measuredLufsApproximate;
    entry.measuredPeakDb = fresh.measuredPeakDb;
    entry.appliedGainDb = fresh.appliedGainDb;
    entry.predictedPeakDb = fresh.predictedPeakDb;
    entry.groupLevelDb = fresh.groupLevelDb;
    entry.resetResults();
}
} // namespace

void applyMeasurementToEntry(FileEntry& entry, LevelMeasurement measurement, const AppSettings& settings,
                             const std::string& label)
{
    // The waveform, loudness range, maxima and dual-mono flag are stored whether or not the
    // measurement is valid, so a silent or failed source still keeps what was read.
    entry.waveformPeaks = std::move(measurement.waveform);
    entry.loudnessRange = measurement.loudnessRange;
    entry.maxMomentaryLufs = measurement.maxMomentaryLufs;
    entry.maxShortTermLufs = measurement.maxShortTermLufs;
    entry.dualMono = measurement.dualMono;
    if (measurement.valid)
    {
        entry.targetLabel = label;
        // The level is LUFS or RMS dBFS, whichever the measurement used, and measuredAsLufs
        // records which of the two it is.
        entry.measuredLevelDb = measurement.asLufs ? measurement.lufs : measurement.rmsDb;
        entry.measuredAsLufs = measurement.asLufs;
        entry.measuredLufsApproximate = measurement.lufsApproximate;
        entry.measuredPeakDb = measurement.peakDb;
        entry.resetResults();
        // Group mode gives the entry no gain of its own yet, so its predicted peak is its measured
        // peak until the batch plan sets the group gain.
        if (settings.gainMode == GainMode::group)
        {
            entry.appliedGainDb = 0.0;
            entry.predictedPeakDb = entry.measuredPeakDb;
            entry.status = EntryStatus::analyzed;
            entry.statusMessage = measurement.lufsApproximate ? ungatedNote() : std::string();
            return;
        }
        // Track mode plans toward the target in the chosen unit. A plan message comes first and
        // the ungated note follows after a separator: message "X" gives "X", the separator, then
        // the note; an empty message gives the note alone.
        const double target = settings.isLufsMode() ? settings.targetLufs : settings.targetRmsDbfs;
        const auto plan = GainCalculator().planForTarget(measurement, settings, target);
        entry.appliedGainDb = plan.gainDb;
        entry.predictedPeakDb = plan.predictedPeakDb;
        entry.status = plan.warning ? EntryStatus::warning : EntryStatus::analyzed;
        entry.statusMessage = plan.message;
        if (measurement.lufsApproximate)
        {
            if (!entry.statusMessage.empty())
                entry.statusMessage += kListSeparator;
            entry.statusMessage += ungatedNote();
        }
        return;
    }
    // An invalid measurement keeps only its peak; the level and gain fields keep what they held,
    // which are the defaults after forgetMeasurement.
    entry.measuredPeakDb = measurement.peakDb;
    if (measurement.silent)
    {
        // The silent flag keeps later analyses from measuring this entry again unless its source
        // changes.
        entry.isSilentTrack = true;
        entry.status = EntryStatus::skipped;
        entry.statusMessage = tr("静音轨道", "Silent track");
    }
    else
    {
        // Any other failure becomes a warning that carries the analyzer's own error text.
        entry.status = EntryStatus::warning;
        entry.statusMessage = measurement.error;
    }
}

void executeAnalyze(JobRequest& request, JobContext& context)
{
    // The label is computed once here and copied into every unit.
    const auto label = request.settings.targetLabel();
    const int n = static_cast<int>(request.entries.size());
    if (n > 0)
    {
        // Units capture these shared pointers by value, so copying a unit copies pointers rather
        // than the entries or the callbacks, and every unit writes into the same vector.
        auto entries = std::make_shared<std::vector<FileEntry>>(std::move(request.entries));
        auto done = std::make_shared<std::atomic<int>>(0);
        auto settings = std::make_shared<const AppSettings>(request.settings);
        auto onEntry = std::make_shared<std::function<void(int, FileEntry)>>(request.onEntryAnalyzed);
        auto onProgress = std::make_shared<std::function<void(int, int, int)>>(request.onAnalyzeProgress);
        // The copy shares the cancel and exit flags, because JobContext holds them through shared
        // pointers.
        const auto stop = std::make_shared<JobContext>(context);

        std::vector<std::function<void()>> units;
        units.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            units.emplace_back(
                [=]
                {
                    // A unit dequeued after a cancel returns at once; it is neither measured nor
                    // counted in the progress.
                    if (stop->shouldStop())
                        return;
                    auto& entry = (*entries)[static_cast<std::size_t>(i)];
                    // A source changed since its measurement is measured again whatever its status, so
                    // "analyse again" repairs what a render refused.
                    const bool changed = sourceChangedSinceMeasured(entry);
                    // For example, a pending entry is measured, a pending silent track is not, and
                    // an analysed entry whose source is unchanged is only counted.
                    if ((entry.status == EntryStatus::pending && !entry.isSilentTrack) || changed)
                    {
                        if (changed)
                            forgetMeasurement(entry);
                        recordSourceState(entry);
                        // Each unit builds its own registry and analyzer, so units share none of
                        // these objects.
                        const audio::AudioFormatRegistry formats;
                        const LevelAnalyzer analyzer(formats);
                        LevelMeasureOptions options;
                        options.silenceThresholdDbfs = settings->silenceThresholdDbfs;
                        options.mode = settings->targetMode;
                        options.measureTruePeak = settings->useTruePeakForWarning;
                        options.gain = 1.0;
                        options.clipToFullScale = false;
                        options.computeWaveform = true;
                        options.detectDualMono = true;
                        // The raw pointer stays valid for the whole measurement because `stop`
                        // keeps the shared flag alive.
                        options.cancelFlag = stop->cancelFlag().get();
                        auto measurement = analyzer.measure(entry.file, options);
                        // After a cancel the result is thrown away, and the entry is neither
                        // updated nor reported nor counted.
                        if (stop->cancelRequested())
                            return;
                        applyMeasurementToEntry(entry, std::move(measurement), *settings, label);
                        if (*onEntry)
                            (*onEntry)(i, entry);
                    }
                    // Every unit that gets here is counted, whether or not it measured anything.
                    // With three entries of which one was already analysed, progress reports 1, 2
                    // and 3 in the order the units finish.
                    const int count = ++*done;
                    if (*onProgress)
                        (*onProgress)(i, count, n);
                });

        // Running measurements stop at their next block after a cancel; wait for them all.
        runUnitsOnPool(std::move(units), context, std::nullopt);
        // The wait above has no limit, so every unit has ended and the vector can be moved back.
        request.entries = std::move(*entries);
    }
    // The plan covers every entry in the request, including those this job did not measure, and it
    // also runs when the request had no entries.
    if (!context.shouldStop())
        GainCalculator::planBatch(request.entries, request.settings);
    // The completion takes the entries by move, so request.entries is empty once it has been set.
    if (request.onAnalyzeFinished)
        context.completionTask =
            [callback = std::move(request.onAnalyzeFinished), entries = std::move(request.entries)]() mutable
        {
            callback(std::move(entries));
        };
}

} // namespace quorvale
