// The commands that change the batch: import, analyse, re-plan, preview render, export, cancel and
// clear. Each checks that the controller is idle, snapshots what the job needs under the lock, takes
// a job token, raises the busy flag and posts the job; results come back on the message thread and
// are merged only while their token is current.
#include "AppController.h"
#include "jobs/ImportRules.h"
#include "model/Language.h"
#include "model/TestHooks.h"
#include "model/UiStrings.h"
#include "planning/GainCalculator.h"

#include <fmt/format.h>
#include <unordered_set>

namespace quorvale
{
namespace fs = std::filesystem;

namespace
{
// The statuses a preview or export job takes in; previewProcess and exportAll size their progress
// total with the counter below.
bool isAnalyzedOrWarning(const FileEntry& e)
{
    return e.status == EntryStatus::analyzed || e.status == EntryStatus::warning;
}

int countAnalyzedOrWarning(const std::vector<FileEntry>& entries)
{
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), isAnalyzedOrWarning));
}
} // namespace

// Both static helpers forward to the free functions of the import rules.
bool AppController::isAudioFile(const fs::path& file)
{
    return quorvale::isAudioFile(file);
}

fs::path AppController::fileFromDragPath(const std::string& text)
{
    return quorvale::fileFromDragPath(text);
}

template <typename F> auto AppController::onMessageThread(F body) const
{
    // Completions arrive on the message thread from the runner; `alive` keeps a completion that
    // outlives the controller from touching it.
    return [alive = aliveFlag, body = std::move(body)](auto&&... args) mutable
    {
        if (alive->load())
            body(std::forward<decltype(args)>(args)...);
    };
}

bool AppController::postJob(JobRequest request)
{
    // A refused post drops the request with its callbacks; the running job's own completion ends
    // the busy state.
    return runner->post(std::move(request));
}

// ---- import ----

void AppController::importPaths(const std::vector<std::string>& paths)
{
    // Folders among the dropped paths get folder access before the job is posted, and anything
    // else is left to the import job.
    if (!isIdle())
        return;
    for (const auto& p : paths)
    {
        const auto file = fileFromDragPath(p);
        std::error_code ec;
        if (!file.empty() && fs::is_directory(file, ec))
            folderAccess().grantAccess(file);
    }
    {
        // The status is set before the busy flag is raised, so the busy notification already finds
        // the import status.
        std::lock_guard guard(lock);
        statusText = tr("导入中…", "Importing…");
        cancellable = true;
        statusLevel = StatusLevel::busy;
        jobKind = JobKind::import;
        progressDone = progressTotal = 0;
    }
    // The token is taken before setBusy(true), so busyRaisedBy records this import.
    const auto token = nextJobToken();
    setBusy(true);
    notifyStateChanged();

    JobRequest request;
    request.kind = JobRequestKind::import;
    request.paths = paths;
    // Wrapped twice: onMessageThread drops the completion once the controller is dead, and
    // postToUi defers onImportFinished to a later message-loop turn.
    request.onImportFinished = onMessageThread(
        [this, token](ImportResult result)
        {
            postToUi([this, token, result = std::move(result)]() mutable
                     { onImportFinished(token, std::move(result)); });
        });
    postJob(std::move(request));
}

void AppController::showMultichannelAlert(const std::vector<SkippedMultichannelImport>& skipped)
{
    const int k = static_cast<int>(skipped.size());
    std::string message = UiStrings::importMultichannelSummary(k) + "\n\n" +
                          tr("请在 DAW 中把导出设置为单声道或立体声后再导入。",
                             "Export as mono or stereo from your DAW, then import again.");
    // At most eight files are named. With ten skipped, eight lines follow and then "...".
    for (int i = 0; i < std::min(k, 8); ++i)
    {
        const auto& s = skipped[static_cast<std::size_t>(i)];
        const auto name = fs::path(s.path).filename().string();
        message += "\n" + name +
                   (isEnglish() ? fmt::format(" ({} channels)", s.channelCount)
                                : fmt::format(" （{} 声道）", s.channelCount));
    }
    if (k > 8)
        message += "\n...";
    // Under the test hook the message is built but only logged, and no native alert opens.
    if (TestHooks::shouldSkipNativeAlerts())
    {
        TestHooks::log("alert:multichannel_skipped");
        return;
    }
    desktop.showWarningAlert(tr("不支持的声道数", "Unsupported channel count"), message);
}

void AppController::onImportFinished(JobToken token, ImportResult result)
{
    if (!isCurrent(token))
    {
        applyStaleCompletion(token);
        return;
    }
    const int k = static_cast<int>(result.skipped.size());
    {
        std::lock_guard guard(lock);
        // Recorded even when nothing new is kept, so the last import's leftovers are always
        // available.
        lastImportSkipped = result.skipped;
        lastImportUnreadable = result.unreadable;
    }
    if (k > 0)
    {
        {
            std::lock_guard guard(lock);
            statusText = UiStrings::importMultichannelSummary(k);
            statusLevel = StatusLevel::warning;
        }
        notifyStateChanged();
        showMultichannelAlert(result.skipped);
    }

    // A unique_lock, because the lock is released before setBusy and the notifications, so
    // listeners run without it held.
    std::unique_lock guard(lock);
    // De-duplicate by exact path: on a case-sensitive file system two spellings are two files.
    std::unordered_set<std::string> known;
    known.reserve(entries.size() + result.entries.size());
    for (const auto& e : entries)
        known.insert(e.file.string());
    std::vector<FileEntry> kept;
    // New paths are added to the set as they are kept, which also removes duplicates within the
    // result. With a.wav in the batch and a.wav, b.wav, b.wav imported, only one b.wav is kept.
    for (auto& e : result.entries)
        if (known.insert(e.file.string()).second)
            kept.push_back(std::move(e));

    // Nothing new was added: the import ends here without analysis. When files were skipped, the
    // multichannel summary stays in place of the batch counts.
    if (kept.empty())
    {
        jobKind = JobKind::none;
        progressDone = progressTotal = 0;
        cancellable = false;
        if (k > 0)
        {
            statusText = UiStrings::importMultichannelSummary(k);
            statusLevel = StatusLevel::warning;
        }
        else
            updateStatusTextLocked();
        guard.unlock();
        setBusy(false);
        notifyStateChanged();
        return;
    }

    // Only the first import into an empty batch sets the import folder and the output directory,
    // and it stores a bookmark when access is granted with one. Later imports keep the existing
    // output directory.
    if (entries.empty())
    {
        importFolder = result.baseFolder;
        currentSettings.outputDirectory = result.baseFolder;
        std::string bookmark;
        if (folderAccess().grantAccess(result.baseFolder, &bookmark) && !bookmark.empty())
            currentSettings.outputDirectoryBookmark = bookmark;
        saveSettingsLocked();
    }
    for (auto& e : kept)
        entries.push_back(std::move(e));
    invalidateExportStateLocked();
    updateStatusTextLocked();
    guard.unlock();
    notifyStateChanged();
    {
        std::lock_guard again(lock);
        statusText = tr("分析中…", "Analyzing…");
    }
    // continuing tells the analysis that the import's busy state and notification already exist.
    startAnalyzeJob(true);
}

// ---- analyse ----

void AppController::startAnalyzeJob(bool continuing)
{
    JobRequest request;
    int n = 0;
    {
        std::lock_guard guard(lock);
        // An empty batch only resets the job fields, and no token is taken.
        if (entries.empty())
        {
            jobKind = JobKind::none;
            progressDone = progressTotal = 0;
            cancellable = false;
        }
        else
        {
            // The worker gets copies of the settings and the whole batch; the controller's entries
            // are replaced only when the job finishes.
            request.settings = currentSettings;
            request.entries = entries;
            invalidateExportStateLocked();
            n = static_cast<int>(entries.size());
            statusText = UiStrings::statusAnalyzingProgress(0, n);
            progressDone = 0;
            progressTotal = n;
            cancellable = true;
            statusLevel = StatusLevel::busy;
            jobKind = JobKind::analyze;
        }
    }
    if (n == 0)
    {
        // A continuing import ends its busy state here; a standalone call never raised one.
        if (continuing)
            setBusy(false);
        return;
    }
    const auto token = nextJobToken();
    // When continuing, busy is already set, so this only records the new token in busyRaisedBy.
    setBusy(true);
    if (!continuing)
        notifyStateChanged();

    request.kind = JobRequestKind::analyze;
    request.onEntryAnalyzed = [alive = aliveFlag, self = this, token](int index, FileEntry entry)
    {
        // Worker thread: hand a copy over; the controller is touched only on the message thread.
        MessageLoop::post(alive,
                          [self, token, index, entry = std::move(entry)]
                          {
                              // Dropped once a cancel or a newer job has taken a token, or when
                              // the index is negative.
                              if (!self->isCurrent(token) || index < 0)
                                  return;
                              {
                                  std::lock_guard guard(self->lock);
                                  // The index must still be inside the batch and the job must
                                  // still be an analysis.
                                  if (self->jobKind != JobKind::analyze ||
                                      index >= static_cast<int>(self->entries.size()))
                                      return;
                                  // Each result replaces its entry in place, so views update per
                                  // entry before the final batch arrives.
                                  self->entries[static_cast<std::size_t>(index)] = entry;
                              }
                              self->notifyEntryAnalyzed(index, entry);
                          });
    };
    request.onAnalyzeProgress =
        [state = progress, alive = aliveFlag, self = this, token](int, int done, int total)
    {
        // Passes only the shared progress state and the alive flag; isAnalyze is true, so only an
        // analyze job applies it.
        scheduleProgress(state, alive, self, token, done, total, true);
    };
    request.onAnalyzeFinished = onMessageThread(
        [this, token](std::vector<FileEntry> analyzed)
        {
            postToUi([this, token, analyzed = std::move(analyzed)]() mutable
                     { onAnalyzeFinished(token, std::move(analyzed)); });
        });
    postJob(std::move(request));
}

void AppController::onAnalyzeFinished(JobToken token, std::vector<FileEntry> analyzed)
{
    if (!isCurrent(token))
    {
        applyStaleCompletion(token);
        return;
    }
    discardPendingProgress();
    {
        std::lock_guard guard(lock);
        // The analyzed vector started as a snapshot of the whole batch, so it replaces entries
        // entirely.
        entries = std::move(analyzed);
        invalidateExportStateLocked();
        jobKind = JobKind::none;
        progressDone = progressTotal = 0;
        cancellable = false;
        updateStatusTextLocked();
    }
    setBusy(false);
    notifyStateChanged();
}

// ---- re-plan ----

void AppController::recalculateTargets()
{
    if (!isIdle())
        return;
    AppSettings settingsCopy;
    std::vector<FileEntry> entriesCopy;
    {
        std::lock_guard guard(lock);
        if (entries.empty())
            return;
        settingsCopy = currentSettings;
        entriesCopy = entries;
    }
    // Planning runs synchronously on copies outside the lock; no token or busy state is involved.
    GainCalculator::planBatch(entriesCopy, settingsCopy);
    {
        std::lock_guard guard(lock);
        entries = std::move(entriesCopy);
        invalidateExportStateLocked();
        updateStatusTextLocked();
    }
    notifyStateChanged();
}

// ---- preview render ----

void AppController::previewProcess()
{
    if (!isIdle())
    {
        // A refused command still notifies, so the front end refreshes its state.
        notifyStateChanged();
        return;
    }
    AppSettings settingsCopy;
    std::vector<FileEntry> entriesCopy;
    {
        std::lock_guard guard(lock);
        if (entries.empty())
        {
            // fall through to the notification below, outside the lock
        }
        else
        {
            settingsCopy = currentSettings;
            entriesCopy = entries;
        }
    }
    // Only analyzed or warning entries are rendered; with none there is nothing to do.
    const int n = countAnalyzedOrWarning(entriesCopy);
    if (entriesCopy.empty() || n == 0)
    {
        notifyStateChanged();
        return;
    }
    const auto token = nextJobToken();
    // Busy is raised now but the job is posted a message-loop turn later. A cancel in between
    // makes the token stale, and the deferred task then posts nothing.
    setBusy(true);
    postToUi(
        [this, token, n, settingsCopy = std::move(settingsCopy),
         entriesCopy = std::move(entriesCopy)]() mutable
        {
            if (!isCurrent(token))
                return;
            {
                std::lock_guard guard(lock);
                // Starting a render drops the previous export's summary.
                lastExport = ExportSummary{};
                statusText = UiStrings::statusProcessingProgress(0, n);
                progressDone = 0;
                progressTotal = n;
                cancellable = true;
                statusLevel = StatusLevel::busy;
                jobKind = JobKind::preview;
            }
            notifyStateChanged();
            JobRequest request;
            request.kind = JobRequestKind::preview;
            request.settings = std::move(settingsCopy);
            request.entries = std::move(entriesCopy);
            request.total = n;
            request.onEntryProgress =
                [alive = aliveFlag, self = this, token](int index, EntryOutcome outcome, int done, int total)
            {
                // Per-entry outcomes are applied one by one on the message thread, not coalesced
                // like analyze progress.
                MessageLoop::post(alive, [self, token, index, outcome = std::move(outcome), done, total]
                                  { self->onProcessProgress(token, index, outcome, done, total); });
            };
            request.onPreviewFinished =
                onMessageThread([this, token] { postToUi([this, token] { onPreviewFinished(token); }); });
            postJob(std::move(request));
        });
}

void AppController::onProcessProgress(JobToken token, int index, const EntryOutcome& outcome, int done,
                                      int total)
{
    // Stale progress is simply ignored; only the finish handlers call applyStaleCompletion.
    if (!isCurrent(token))
        return;
    {
        std::lock_guard guard(lock);
        if (jobKind != JobKind::preview && jobKind != JobKind::exportFiles)
            return;
        // An out-of-range index updates no entry, but the counters still advance.
        if (index >= 0 && index < static_cast<int>(entries.size()))
        {
            auto& e = entries[static_cast<std::size_t>(index)];
            e.status = outcome.status;
            e.statusMessage = outcome.statusMessage;
            e.processed = outcome.processed;
            e.exported = outcome.exported;
            e.outputPath = outcome.outputPath;
        }
        progressDone = done;
        progressTotal = total;
        cancellable = true;
        statusLevel = StatusLevel::busy;
        statusText = UiStrings::statusProcessingProgress(done, total);
    }
    notifyJobProgressChanged();
}

void AppController::onPreviewFinished(JobToken token)
{
    if (!isCurrent(token))
    {
        applyStaleCompletion(token);
        return;
    }
    discardPendingProgress();
    {
        std::lock_guard guard(lock);
        // A done entry without a valid measurement counts as processed but falls in no target
        // bucket. Example: four done, one invalid, two within tolerance, one outside gives
        // "Processed 4, on target 2, off target 1, ready to export" at warning level.
        int done = 0, onTarget = 0, offTarget = 0, overCeiling = 0, clipped = 0;
        for (const auto& e : entries)
        {
            if (e.status != EntryStatus::done)
                continue;
            ++done;
            if (!e.processed.valid)
                continue;
            if (e.processed.withinTolerance)
                ++onTarget;
            else
                ++offTarget;
            if (e.processed.overCeiling)
                ++overCeiling;
            if (e.processed.clipped)
                ++clipped;
        }
        // When no entry finished, the batch counts are shown and the readiness flags are left as
        // they were.
        if (entries.empty() || done == 0)
            updateStatusTextLocked();
        else
        {
            // These are the flags that exportAll checks.
            batchPreviewed = true;
            readyForExport = true;
            paramsDirty = false;
            statusLevel = (offTarget == 0 && overCeiling == 0 && clipped == 0) ? StatusLevel::idle
                                                                               : StatusLevel::warning;
            if (isEnglish())
            {
                statusText = fmt::format("Processed {}, on target {}", done, onTarget);
                if (offTarget > 0)
                    statusText += fmt::format(", off target {}", offTarget);
                if (overCeiling > 0)
                    statusText += fmt::format(", over ceiling {}", overCeiling);
                if (clipped > 0)
                    statusText += fmt::format(", clipped {}", clipped);
                statusText += ", ready to export";
            }
            else
            {
                statusText = fmt::format("已处理 {} 个，达标 {}", done, onTarget);
                if (offTarget > 0)
                    statusText += fmt::format("，超差 {}", offTarget);
                if (overCeiling > 0)
                    statusText += fmt::format("，峰值超上限 {}", overCeiling);
                if (clipped > 0)
                    statusText += fmt::format("，削波 {}", clipped);
                statusText += "，可导出";
            }
        }
        jobKind = JobKind::none;
        progressDone = progressTotal = 0;
        cancellable = false;
    }
    setBusy(false);
    notifyStateChanged();
}

// ---- export ----

void AppController::exportAll()
{
    if (!isIdle())
    {
        notifyStateChanged();
        return;
    }
    JobRequest request;
    int n = 0;
    {
        std::unique_lock guard(lock);
        // Export needs a finished preview with no parameter change since; otherwise it only
        // notifies.
        if (!readyForExport || paramsDirty)
        {
            guard.unlock();
            notifyStateChanged();
            return;
        }
        request.settings = currentSettings;
        request.entries = entries;
        request.importFolder = importFolder;
        for (auto& e : request.entries)
        {
            // An entry whose preview succeeded but whose last export failed is exported again.
            if (e.status == EntryStatus::done || (e.status == EntryStatus::failed && e.processed.valid))
                e.status = EntryStatus::analyzed;
        }
        // Counted after the reset. Entries done, done, failed-with-valid-preview, failed-without
        // and pending give 3. The controller's own entries keep their statuses.
        n = countAnalyzedOrWarning(request.entries);
        statusText = UiStrings::statusProcessingProgress(0, n);
        progressDone = 0;
        progressTotal = n;
        cancellable = true;
        statusLevel = StatusLevel::busy;
        jobKind = JobKind::exportFiles;
    }
    const auto token = nextJobToken();
    // Unlike preview, the status fields are set before busy is raised, but the post is deferred a
    // turn all the same.
    setBusy(true);
    request.kind = JobRequestKind::exportFiles;
    request.total = n;
    request.onEntryProgress =
        [alive = aliveFlag, self = this, token](int index, EntryOutcome outcome, int done, int total)
    {
        MessageLoop::post(alive, [self, token, index, outcome = std::move(outcome), done, total]
                          { self->onProcessProgress(token, index, outcome, done, total); });
    };
    request.onExportFinished = onMessageThread(
        [this, token](ExportOutcome outcome)
        { postToUi([this, token, outcome = std::move(outcome)] { onExportFinished(token, outcome); }); });
    // A cancel before this turn makes the token stale, and the request is dropped together with
    // its callbacks.
    postToUi(
        [this, token, request = std::move(request)]() mutable
        {
            if (!isCurrent(token))
                return;
            notifyStateChanged();
            postJob(std::move(request));
        });
}

void AppController::onExportFinished(JobToken token, const ExportOutcome& outcome)
{
    if (!isCurrent(token))
    {
        applyStaleCompletion(token);
        return;
    }
    discardPendingProgress();
    {
        std::lock_guard guard(lock);
        ExportSummary summary;
        int exported = 0, verified = 0, failed = 0;
        if (entries.empty())
        {
            jobKind = JobKind::none;
            progressDone = progressTotal = 0;
            cancellable = false;
            updateStatusTextLocked();
        }
        else
        {
            for (const auto& e : entries)
            {
                // Failures are counted over the whole batch, while only done entries count as
                // exported.
                if (e.status == EntryStatus::failed)
                    ++failed;
                if (e.status != EntryStatus::done)
                    continue;
                ++exported;
                if (e.exported.valid)
                    ++verified;
                // The written file's measurement is used once it is verified; otherwise the
                // preview measurement is used.
                const auto& m = e.exported.valid ? e.exported : e.processed;
                if (!m.valid)
                    continue;
                // Each entry lands in one bucket only, in this order. An entry that is both
                // clipped and over the ceiling counts as clipped.
                if (m.clipped)
                    ++summary.clipped;
                else if (m.overCeiling)
                    ++summary.overCeiling;
                else if (m.withinTolerance)
                    ++summary.withinTolerance;
                else
                    ++summary.offTarget;
            }
            summary.verified = verified;
            jobKind = JobKind::none;
            progressDone = progressTotal = 0;
            cancellable = false;
            // Failures decide the status first; with nothing exported the batch counts are shown,
            // and otherwise an export summary.
            if (failed > 0)
            {
                statusText = isEnglish() ? fmt::format("Export failed for {} files", failed)
                                         : fmt::format("导出失败 {} 个文件", failed);
                statusLevel = StatusLevel::error;
                summary.failed = failed;
            }
            else if (exported == 0)
                updateStatusTextLocked();
            else
            {
                if (verified == 0)
                    statusText = UiStrings::statusExportReady(exported);
                else
                {
                    const int flagged = summary.offTarget + summary.overCeiling + summary.clipped;
                    if (isEnglish())
                    {
                        statusText = fmt::format("Exported {} files, verified {}, on target {}", exported,
                                                 verified, summary.withinTolerance);
                        if (flagged > 0)
                            statusText += fmt::format(", flagged {}", flagged);
                    }
                    else
                    {
                        statusText = fmt::format("已导出 {} 个文件，复测 {} 个，达标 {}", exported, verified,
                                                 summary.withinTolerance);
                        if (flagged > 0)
                            statusText += fmt::format("，需留意 {}", flagged);
                    }
                }
                statusLevel = StatusLevel::idle;
            }
        }
        paramsDirty = false;
        // Readiness survives when the batch was previewed and some entry still has a valid preview
        // measurement, so the export can be repeated.
        readyForExport = batchPreviewed && std::any_of(entries.begin(), entries.end(),
                                                       [](const FileEntry& e) { return e.processed.valid; });
        // The summary counts as valid once anything was exported or failed.
        summary.valid = exported > 0 || failed > 0;
        summary.exported = exported;
        summary.outputDirectory = currentSettings.outputDirectory.string();
        summary.reportFiles = outcome.reportFiles;
        summary.reportError = outcome.reportError;
        summary.completedAtMs = wallClockMs();
        // A report error replaces the status as a warning unless files failed, because the failure
        // text takes precedence.
        if (!outcome.reportError.empty() && summary.failed == 0)
        {
            statusText = outcome.reportError;
            statusLevel = StatusLevel::warning;
        }
        lastExport = summary;
    }
    setBusy(false);
    notifyStateChanged();
}

// ---- cancel and clear ----

void AppController::cancelJob()
{
    if (!isBusy())
        return;
    nextJobToken(); // every callback of the running job now finds its token stale
    // The cancelled job's eventual completion goes through applyStaleCompletion.
    runner->requestCancel();
    {
        std::lock_guard guard(lock);
        for (auto& e : entries)
        {
            // Entries left mid-processing return to analyzed, so a later preview or export takes
            // them in again.
            if (e.status == EntryStatus::processing)
            {
                e.status = EntryStatus::analyzed;
                e.statusMessage.clear();
            }
        }
        jobKind = JobKind::none;
        progressDone = progressTotal = 0;
        cancellable = false;
        statusText = tr("已取消", "Cancelled");
        statusLevel = StatusLevel::warning;
    }
    // Still subject to the minimum busy time, so the flag may drop a little later.
    setBusy(false);
    notifyStateChanged();
}

void AppController::clearBatch()
{
    if (isBusy())
        return;
    // Playback is stopped before the entries vanish, because the preview looks them up by id
    // through findEntry.
    if (previewPtr)
        previewPtr->stop(true);
    {
        std::lock_guard guard(lock);
        entries.clear();
        importFolder.clear();
        invalidateExportStateLocked();
        jobKind = JobKind::none;
        progressDone = progressTotal = 0;
        cancellable = false;
        updateStatusTextLocked();
    }
    notifyStateChanged();
}

} // namespace quorvale
