/*
 * Implements the controller's construction and teardown, the listener fan-out, the busy flag, job
 * tokens, coalesced progress, entry lookup by id and the batch-wide status and invalidation
 * helpers. The constructor loads the settings and builds the job runner, the folder access and the
 * preview controller. The preview is handed callbacks back into findEntry, isBusy and postToUi.
 * Then the constructor restores output folder access and computes the first status text. All job
 * tokens come from one counter, and a job is current only while its token equals that counter, so
 * taking a new token makes every earlier job's callbacks stale. Worker threads reach the message
 * thread only through postToUi or scheduleProgress, and both are gated by the shared alive flag
 * that shutdown clears.
 */
#include "AppController.h"

#include "model/Language.h"
#include "model/Text.h"
#include "model/UiStrings.h"
#include "model/UserDirs.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace quorvale
{
namespace fs = std::filesystem;

// Delegates with a default-constructed Parts, so the minimum busy time is kMinimumBusyMs (300 ms).
AppController::AppController(SettingsStore settingsStore, DesktopServices& desktopServices)
    : AppController(std::move(settingsStore), desktopServices, Parts{})
{
}

// A negative minimumBusyMs from Parts is clamped to 0, which makes it behave like no minimum at
// all.
AppController::AppController(SettingsStore settingsStore, DesktopServices& desktopServices, Parts parts)
    : desktop(desktopServices), store(std::move(settingsStore)),
      minimumBusyMs(std::max(0, parts.minimumBusyMs))
{
    // Settings are loaded first because the language, the output folder restore and the status
    // text below all read currentSettings.
    currentSettings = store.load();
    runner = std::make_unique<BackgroundJobRunner>(std::move(parts.jobDispatcher));
    folderAccessPtr = std::make_unique<SecurityScopedFolderAccess>(desktop);
    // Each callback captures this, so the preview must not outlive the controller; the destructor
    // releases it explicitly.
    previewPtr = std::make_unique<PreviewController>(
        [this](const std::string& id, FileEntry& entry) { return findEntry(id, entry); },
        [this] { return isBusy(); }, [this](std::function<void()> task) { postToUi(std::move(task)); },
        parts.previewOptions);
    // The language is set before the first status text, so tr() and isEnglish() in
    // updateStatusTextLocked already pick the saved language.
    setCurrentLanguage(currentSettings.uiLanguage);
    restoreOutputFolderAccess();
    {
        std::lock_guard guard(lock);
        // The batch is still empty here, so this yields the drop prompt at idle level.
        updateStatusTextLocked();
    }
    // Installed last, once every member exists; shutdown removes it again before the preview
    // engine stops.
    previewPtr->setOnTransportChanged([this](const PreviewTransportSnapshot& snapshot)
                                      { notifyPreviewTransportChanged(snapshot); });
}

AppController::~AppController()
{
    // Clears the alive flag and cancels first, so queued tasks and late completions find the
    // controller dead before anything is torn down.
    shutdown();
    // Listeners are dropped before the owned pieces go, so a callback during teardown reaches no
    // listener.
    listeners.clear();
    // Released explicitly, preview first, while the rest of the controller that their callbacks
    // touch is still intact.
    previewPtr.reset();
    folderAccessPtr.reset();
    runner.reset();
}

void AppController::restoreOutputFolderAccess()
{
    // Held for the whole method because saveSettingsLocked below requires the lock.
    std::lock_guard guard(lock);
    auto& s = currentSettings;
    if (!s.outputDirectoryBookmark.empty())
    {
        fs::path restored;
        // A bookmark that resolves wins outright: its path replaces outputDirectory and none of
        // the checks below run.
        if (folderAccessPtr->restoreAccess(s.outputDirectoryBookmark, restored))
        {
            s.outputDirectory = restored;
            return;
        }
        // A stale bookmark reaches the file with the next save.
        s.outputDirectoryBookmark.clear();
    }
    // With no bookmark and no directory there is nothing to restore.
    if (s.outputDirectory.empty())
        return;

    const auto& path = s.outputDirectory.native();
    const auto home = userHomeDirectory();
    const auto isInside = [&path, &home](const fs::path& special)
    {
        // A special folder that is unset or points at the home folder itself (xdg-user-dirs does that
        // for disabled entries) must not swallow every folder below home.
        if (special.empty() || special == home)
            return false;
        const auto& root = special.native();
        // Matches the folder itself or anything below it. With root /home/u/Documents,
        // /home/u/Documents/mix matches, but /home/u/Documents2 does not, because the prefix
        // tested includes the trailing slash.
        return path == root || path.rfind(root + "/", 0) == 0;
    };
    // An output folder inside Documents or Desktop is forgotten, and the cleared setting is saved
    // at once instead of waiting for the next save.
    if (isInside(userDocumentsDirectory()) || isInside(userDesktopDirectory()))
    {
        s.outputDirectory.clear();
        saveSettingsLocked();
        return;
    }
    // The error_code overload makes a failed check simply skip the grant instead of throwing.
    std::error_code ec;
    if (fs::is_directory(s.outputDirectory, ec))
        folderAccessPtr->grantAccess(s.outputDirectory);
}

// ---- listeners ----

void AppController::addListener(Listener* listener)
{
    // Null and duplicate registrations are ignored, so each listener is called at most once per
    // notification.
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void AppController::removeListener(Listener* listener)
{
    // Removing a listener that is not registered does nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

template <typename Call> void AppController::callListeners(Call&& call)
{
    // Walk a snapshot, and skip anyone removed meanwhile: a listener may remove itself or another
    // listener from inside its callback.
    const auto snapshot = listeners;
    for (auto* listener : snapshot)
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            call(*listener);
}

void AppController::notifyStateChanged()
{
    callListeners([this](Listener& l) { l.controllerStateChanged(*this); });
}

void AppController::notifyBusyChanged()
{
    // The flag is read once, so every listener receives the same value even if an earlier listener
    // changes busy.
    const bool value = busy;
    callListeners([this, value](Listener& l) { l.controllerBusyChanged(*this, value); });
}

void AppController::notifyJobProgressChanged()
{
    callListeners([this](Listener& l) { l.controllerJobProgressChanged(*this); });
}

void AppController::notifyEntryAnalyzed(int index, const FileEntry& entry)
{
    // The entry is passed by reference and is valid only for the duration of the callback.
    callListeners([this, index, &entry](Listener& l) { l.controllerEntryAnalyzed(*this, index, entry); });
}

void AppController::notifyPreviewTransportChanged(const PreviewTransportSnapshot& snapshot)
{
    callListeners([this, &snapshot](Listener& l) { l.controllerPreviewTransportChanged(*this, snapshot); });
}

// ---- machinery ----

AppSettings AppController::settings() const
{
    std::lock_guard guard(lock);
    // Returns a copy taken under the lock, so the caller can read it afterwards without holding
    // the lock.
    return currentSettings;
}

void AppController::postToUi(std::function<void()> task) const
{
    // Skips queueing for a dead controller; the flag also travels with the task for the later
    // check.
    if (!aliveFlag->load())
        return;
    MessageLoop::post(aliveFlag, std::move(task));
}

bool AppController::isBusy() const
{
    return busy || (runner && runner->jobActive());
}

void AppController::setBusy(bool shouldBeBusy)
{
    if (shouldBeBusy)
    {
        // Recorded even when busy is already set, so it always holds the counter of the most
        // recent raise. Commands take their token before raising, so this is their own token.
        busyRaisedBy = JobToken{jobCounter.load()};
        if (busy)
            return; // a chained job keeps the busy state it inherits
        if (previewPtr)
            previewPtr->stop(true);
        // Bumping the generation voids any delayed lowering that is still pending from an earlier
        // setBusy(false).
        ++busyGeneration;
        busy = true;
        busyStartMs = highResolutionMs();
        {
            std::lock_guard guard(lock);
            statusLevel = StatusLevel::busy;
        }
        notifyBusyChanged();
        return;
    }

    if (!busy)
        return;
    // A raise or another lowering before the timer fires changes the generation, and the timer
    // then does nothing.
    const int generation = ++busyGeneration;
    // Example: with a 300 ms minimum and 120.6 ms elapsed, this floors to 120 and the flag drops
    // after 180 ms.
    const auto elapsed = static_cast<int>(std::floor(highResolutionMs() - busyStartMs));
    if (elapsed >= minimumBusyMs)
    {
        busy = false;
        notifyBusyChanged();
        return;
    }
    MessageLoop::postAfter(minimumBusyMs - elapsed, aliveFlag,
                           [this, generation]
                           {
                               if (busyGeneration == generation && busy)
                               {
                                   busy = false;
                                   notifyBusyChanged();
                               }
                           });
}

JobToken AppController::nextJobToken()
{
    // Pre-increment makes the first token 1, and isCurrent rejects 0, so a zero token never
    // matches.
    return JobToken{++jobCounter};
}

bool AppController::isCurrent(JobToken token) const
{
    return token.value != 0 && token.value == jobCounter.load();
}

void AppController::applyStaleCompletion(JobToken stale)
{
    // While the runner still has a job in flight, that job's own completion is the one that ends
    // the busy state.
    if (runner && runner->jobActive())
        return;
    // Preview and export post their job a message-loop turn after raising the busy flag; a cancelled
    // job's completion arriving in that turn must not end the busy state of the command that follows.
    if (!(busy && busyRaisedBy.value > stale.value))
        setBusy(false);
    notifyStateChanged();
}

void AppController::scheduleCoalescedProgress(JobToken token, int done, int total, bool isAnalyze)
{
    scheduleProgress(progress, aliveFlag, this, token, done, total, isAnalyze);
}

void AppController::scheduleProgress(const std::shared_ptr<ProgressState>& state, const AliveFlag& alive,
                                     AppController* controller, JobToken token, int done, int total,
                                     bool isAnalyze)
{
    // Every call overwrites the latest values. Only the call that flips scheduled from false to
    // true posts a timer, so a burst of reports within 80 ms ends in one application that shows
    // the last values.
    state->done.store(done);
    state->total.store(total);
    state->token.store(token.value);
    state->isAnalyze.store(isAnalyze);
    bool expected = false;
    if (!state->scheduled.compare_exchange_strong(expected, true))
        return; // the scheduled application picks these values up
    // `controller` is only dereferenced on the message thread while `alive` holds.
    MessageLoop::post(alive,
                      [alive, controller]
                      {
                          // The interval is counted from when the message thread runs the outer
                          // post, not from the worker's call.
                          MessageLoop::postAfter(kProgressIntervalMs, alive,
                                                 [controller] { controller->applyCoalescedProgress(); });
                      });
}

void AppController::applyCoalescedProgress()
{
    // Cleared first, so a report that arrives during this application schedules a fresh one.
    progress->scheduled.store(false);
    const int total = progress->total.load();
    const int done = progress->done.load();
    // -1 is the initial value and the value that discardPendingProgress sets; either way nothing
    // is applied.
    if (done < 0)
        return;
    if (!isCurrent(JobToken{progress->token.load()}))
        return;
    {
        std::lock_guard guard(lock);
        if (progress->isAnalyze.load())
        {
            // Analyze progress applies only during an analyze job, and processing progress only
            // during a preview or export job.
            if (jobKind != JobKind::analyze)
                return;
            statusText = UiStrings::statusAnalyzingProgress(done, total);
        }
        else
        {
            if (jobKind != JobKind::preview && jobKind != JobKind::exportFiles)
                return;
            statusText = UiStrings::statusProcessingProgress(done, total);
        }
        progressDone = done;
        progressTotal = total;
        cancellable = true;
        statusLevel = StatusLevel::busy;
    }
    notifyJobProgressChanged();
}

void AppController::shutdown()
{
    // Cleared before the cancel, so completions of the cancelled job are already no-ops when they
    // arrive.
    aliveFlag->store(false);
    if (runner)
        runner->requestCancel();
    if (previewPtr)
    {
        // Removing the transport callback keeps the stopping engine from notifying listeners
        // during teardown.
        previewPtr->setOnTransportChanged({});
        if (previewPtr->hasEngine())
        {
            previewPtr->stop(true);
            previewPtr->shutdownEngine();
        }
    }
}

bool AppController::findEntry(const std::string& id, FileEntry& entry) const
{
    const auto trimmed = text::trim(id);
    if (trimmed.empty())
        return false;
    const auto number = text::leadingInt64(trimmed);
    // The id must be the exact decimal index. " 3 " passes after trimming, but "03" or "3x" fail,
    // because no to_string result reproduces them.
    if (number < 0 || std::to_string(number) != trimmed)
        return false;
    std::lock_guard guard(lock);
    if (number >= static_cast<std::int64_t>(entries.size()))
        return false;
    // The entry is copied out under the lock, so the caller holds no reference into the batch.
    entry = entries[static_cast<std::size_t>(number)];
    return true;
}

// ---- batch-wide updates ----

void AppController::updateStatusTextLocked()
{
    if (entries.empty())
    {
        statusText = tr("拖入素材开始", "Drop audio to start");
        statusLevel = StatusLevel::idle;
        return;
    }
    int analyzed = 0;
    int warnings = 0;
    int done = 0;
    int failed = 0;
    for (const auto& e : entries)
    {
        // Silent tracks count as analyzed whatever their status, and warnings count both here and
        // as warnings.
        if (e.status == EntryStatus::analyzed || e.isSilentTrack || e.status == EntryStatus::warning)
            ++analyzed;
        if (e.status == EntryStatus::warning)
            ++warnings;
        if (e.status == EntryStatus::done)
            ++done;
        if (e.status == EntryStatus::failed)
            ++failed;
    }
    // Example: analyzed, warning and failed entries give "3 files, analyzed 2, warnings 1, done 0,
    // failed 1" at error level.
    const auto n = entries.size();
    if (isEnglish())
    {
        statusText = fmt::format("{} files, analyzed {}, warnings {}, done {}", n, analyzed, warnings, done);
        if (failed > 0)
            statusText += fmt::format(", failed {}", failed);
    }
    else
    {
        statusText = fmt::format("{} 个文件，已分析 {}，警告 {}，完成 {}", n, analyzed, warnings, done);
        if (failed > 0)
            statusText += fmt::format("，失败 {}", failed);
    }
    // Failures outrank warnings, and warnings outrank idle.
    statusLevel = failed > 0 ? StatusLevel::error : (warnings > 0 ? StatusLevel::warning : StatusLevel::idle);
}

void AppController::invalidateExportStateLocked()
{
    // Any change to the batch or the plan revokes the preview's readiness, which exportAll
    // requires.
    batchPreviewed = false;
    readyForExport = false;
    paramsDirty = false;
    lastExport = ExportSummary{};
}

void AppController::markBatchNeedsAnalyzeLocked()
{
    const auto label = currentSettings.targetLabel();
    const bool lufs = currentSettings.isLufsMode();
    for (auto& e : entries)
    {
        // Silent tracks and entries that a job is processing keep their state.
        if (e.isSilentTrack || e.status == EntryStatus::processing)
            continue;
        e.status = EntryStatus::pending;
        e.statusMessage.clear();
        // Each reset entry is stamped with the current target label and mode before its results
        // are cleared.
        e.targetLabel = label;
        e.measuredAsLufs = lufs;
        e.resetResults();
    }
    invalidateExportStateLocked();
    updateStatusTextLocked();
}

} // namespace quorvale
