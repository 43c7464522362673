/*
 * Renders the analysed entries of an export request and reports the outcome. executeProcess first
 * fixes every output path and removes leftovers in those folders. It then hands exportWork to the
 * entry runner along with copies of the settings, the import folder and the cancel flag, so every
 * worker reads its own copies. The report is written from the entries' final state unless the job
 * was cancelled.
 */
#include "ExportJob.h"

#include "EntryJobs.h"
#include "analysis/LevelAnalyzer.h"
#include "export/BatchProcessor.h"
#include "export/ExportReport.h"
#include "export/LeftoverTemporaries.h"
#include "model/Decibels.h"

#include <set>

namespace quorvale
{

bool exportWork(FileEntry& entry, const AppSettings& settings, const std::string& importFolder,
                const std::atomic<bool>* cancelFlag)
{
    // The decibel gain becomes a linear factor: -6 dB gives about 0.501.
    const double gain = decibelsToGain(entry.appliedGainDb);
    // The verification is cleared first, so a failed or unverified render shows no stale result
    // and the message falls back to the processing result.
    entry.exported.reset();
    const audio::AudioFormatRegistry formats;
    const BatchProcessor processor(formats);
    std::string error;
    std::filesystem::path written;
    const bool ok = processor.processFile(entry, settings, importFolder, gain, error, cancelFlag, written);
    if (!ok)
    {
        // A failed entry names no output path and carries the processor's error as its message.
        entry.outputPath.clear();
        entry.status = EntryStatus::failed;
        entry.statusMessage = error;
        return false;
    }
    entry.outputPath = written.string();
    entry.status = EntryStatus::done;
    // Verification is skipped once a cancel is seen; the written file is measured at unity gain
    // with clipping to full scale.
    if (settings.exportVerify != ExportVerifyMode::off && !(cancelFlag != nullptr && cancelFlag->load()))
    {
        const LevelAnalyzer analyzer(formats);
        LevelMeasureOptions options;
        options.silenceThresholdDbfs = settings.silenceThresholdDbfs;
        options.mode = settings.targetMode;
        options.measureTruePeak = settings.useTruePeakForWarning;
        options.gain = 1.0;
        options.clipToFullScale = true;
        options.computeWaveform = false;
        entry.exported = ExportReport::classify(analyzer.measure(written, options), settings);
    }
    // A valid verification's message takes precedence; otherwise the message from processing is
    // shown.
    entry.statusMessage = entry.exported.valid ? entry.exported.message : entry.processed.message;
    return true;
}

namespace
{

// Unfinished outputs that an export left behind when its process died go before this export writes
// beside them; those another running export is still writing stay.
void removeLeftoversFromOutputFolders(const std::vector<FileEntry>& entries)
{
    // The set merges duplicates, so ten entries writing to one folder clean that folder once; only
    // entries that will be rendered and have a path count.
    std::set<std::filesystem::path> folders;
    for (const auto& e : entries)
        if ((e.status == EntryStatus::analyzed || e.status == EntryStatus::warning) && !e.outputPath.empty())
            folders.insert(std::filesystem::path(e.outputPath).parent_path());
    for (const auto& folder : folders)
        removeLeftoverTemporaries(folder);
}

} // namespace

void executeProcess(JobRequest& request, JobContext& context)
{
    // Paths are assigned first because the leftover cleanup reads its folders from outputPath.
    BatchProcessor::assignOutputPaths(request.entries, request.settings, request.importFolder);
    removeLeftoversFromOutputFolders(request.entries);
    const AppSettings settings = request.settings;
    const std::string importFolder = request.importFolder;
    const auto cancel = context.cancelFlag();
    runEntryJobsOnWorker(
        request.entries, request.total, request.onEntryProgress,
        [settings, importFolder, cancel](FileEntry& entry)
        { return exportWork(entry, settings, importFolder, cancel.get()); },
        context);
    ExportOutcome outcome;
    // Only the cancel flag decides this; a cancelled export writes no report.
    outcome.cancelled = context.cancelRequested();
    if (!outcome.cancelled && ExportReport::wantsReport(request.entries, settings))
    {
        const auto report =
            ExportReport::writeReport(request.entries, settings, importFolder, WallClock::now());
        // An empty reportFile means no file was written, and the error is passed on either way.
        if (!report.reportFile.empty())
            outcome.reportFiles.push_back(report.reportFile);
        outcome.reportError = report.reportError;
    }
    if (request.onExportFinished)
        context.completionTask =
            [callback = std::move(request.onExportFinished), outcome = std::move(outcome)]() mutable
        {
            callback(std::move(outcome));
        };
}

} // namespace quorvale
