/*
 * Renders each entry's planned gain in memory and measures the result, so the preview judges what
 * the export would produce. executePreview fans the entries out through runEntryJobsOnWorker, each
 * running previewWork, then hands the finish callback to the context.
 */
#include "PreviewJob.h"

#include "EntryJobs.h"
#include "analysis/LevelAnalyzer.h"
#include "export/ExportReport.h"
#include "export/SourceCheck.h"
#include "model/Decibels.h"

namespace quorvale
{

bool previewWork(FileEntry& entry, const AppSettings& settings)
{
    // A source changed since its measurement is not judged with the gain planned for its old content.
    const auto refuse = [&entry](std::string reason)
    {
        entry.processed.reset();
        // The reason is copied into the metrics message before it is moved into the status
        // message. Swapping these lines would leave processed.message holding a moved-from string.
        entry.processed.message = reason;
        entry.status = EntryStatus::failed;
        entry.statusMessage = std::move(reason);
        return false;
    };
    if (auto changed = sourceChangeSinceMeasured(entry); !changed.empty())
        return refuse(std::move(changed));
    const audio::AudioFormatRegistry formats;
    const LevelAnalyzer analyzer(formats);
    LevelMeasureOptions options;
    options.silenceThresholdDbfs = settings.silenceThresholdDbfs;
    options.mode = settings.targetMode;
    options.measureTruePeak = settings.useTruePeakForWarning;
    // The planned gain in linear form: an applied gain of -6 dB becomes about 0.501, and -100 dB
    // or less becomes 0.
    options.gain = decibelsToGain(entry.appliedGainDb);
    options.clipToFullScale = true;
    options.computeWaveform = false;
    const auto metrics = ExportReport::classify(analyzer.measure(entry.file, options), settings);
    // The source is checked again after measuring, so one that changed during the measurement gets
    // no metrics from content that may be gone.
    if (auto changed = sourceChangeSinceMeasured(entry); !changed.empty())
        return refuse(std::move(changed));
    entry.processed = metrics;
    entry.status = metrics.valid ? EntryStatus::done : EntryStatus::failed;
    entry.statusMessage = metrics.message;
    return metrics.valid;
}

void executePreview(JobRequest& request, JobContext& context)
{
    const AppSettings settings = request.settings;
    runEntryJobsOnWorker(
        request.entries, request.total, request.onEntryProgress,
        [settings](FileEntry& entry) { return previewWork(entry, settings); }, context);
    if (request.onPreviewFinished)
        context.completionTask = std::move(request.onPreviewFinished);
}

} // namespace quorvale
