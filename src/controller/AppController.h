#pragma once

#include "JobToken.h"
#include "SecurityScopedFolderAccess.h"
#include "jobs/BackgroundJobRunner.h"
#include "jobs/JobRecords.h"
#include "model/AppSettings.h"
#include "model/DeliveryPresets.h"
#include "model/DesktopServices.h"
#include "model/ExportSummary.h"
#include "model/FileEntry.h"
#include "model/MessageLoop.h"
#include "model/PreviewTransportSnapshot.h"
#include "model/SettingsStore.h"
#include "preview/PreviewController.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvale
{

// Owns the batch and the settings; every command goes through it and every change is announced to
// its listeners. Created and used on the message thread; worker threads only hand results over
// through postToUi() or report progress through scheduleCoalescedProgress().
class AppController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void controllerStateChanged(AppController&) = 0;
        virtual void controllerBusyChanged(AppController&, bool busy) = 0;
        virtual void controllerJobProgressChanged(AppController&) {}
        virtual void controllerPreviewTransportChanged(AppController&, const PreviewTransportSnapshot&) {}
        virtual void controllerEntryAnalyzed(AppController&, int /*index*/, const FileEntry&) {}
    };

    // How the owned pieces are made. An empty dispatcher runs the standard job bodies.
    struct Parts
    {
        BackgroundJobRunner::JobDispatcher jobDispatcher;
        AudioPreviewEngine::Options previewOptions;
        // How long a busy period stays visible at least, so a spinner never flickers. Front ends
        // that display nothing pass 0 and never wait for a display that does not exist.
        int minimumBusyMs = kMinimumBusyMs;
    };

    // Message thread. Loads the settings through `store` (with the legacy migration and fix-ups).
    AppController(SettingsStore store, DesktopServices& desktop);
    AppController(SettingsStore store, DesktopServices& desktop, Parts parts);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // ---- listeners (message thread) ----
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void notifyStateChanged();
    void notifyBusyChanged();
    void notifyJobProgressChanged();
    void notifyEntryAnalyzed(int index, const FileEntry& entry);
    void notifyPreviewTransportChanged(const PreviewTransportSnapshot& snapshot);

    // ---- shared machinery ----
    // Any thread: a copy of the settings.
    AppSettings settings() const;
    // Any thread: run `task` later on the message thread unless the controller is dead by then.
    void postToUi(std::function<void()> task) const;
    // Message thread: raise or lower the busy flag (lowering keeps it visible for at least the
    // minimum busy time, 300 ms unless the front end asked for another).
    void setBusy(bool shouldBeBusy);
    // Message thread: the busy flag alone.
    bool busyFlag() const { return busy; }
    // Message thread: busy flag set or a job in flight (what the page and the preview call busy).
    bool isBusy() const;
    // Message thread: not busy and no job in flight; commands act only then.
    bool isIdle() const { return !isBusy(); }
    // Any thread: a new job token (every started job and every cancel takes one).
    JobToken nextJobToken();
    // Any thread: the token equals the job counter and is not 0.
    bool isCurrent(JobToken token) const;
    // Message thread: a stale job completion ends the busy state once no job is in flight, unless a
    // command given since (after a cancel) raised it for a job of its own that it has yet to post.
    void applyStaleCompletion(JobToken stale = {});
    // Any thread: remember the latest progress and apply it at most once per 80 ms.
    void scheduleCoalescedProgress(JobToken token, int done, int total, bool isAnalyze);
    // Message thread: marks the controller dead, cancels the running job and stops the preview.
    void shutdown();
    // Any thread: copy out the entry whose id (its index in decimal) is exactly `id` after trimming.
    bool findEntry(const std::string& id, FileEntry& entry) const;

    // ---- batch-wide updates; call with `lock` held; they never notify ----
    void updateStatusTextLocked();
    void invalidateExportStateLocked();
    void markBatchNeedsAnalyzeLocked();

    // ---- commands (message thread); each does nothing unless the controller is idle ----
    // Imports files and folders; an import that adds entries goes straight on to their analysis.
    void importPaths(const std::vector<std::string>& paths);
    // Measures every pending entry and plans the batch; `continuing` when it follows an import.
    void startAnalyzeJob(bool continuing);
    // Re-plans the batch with the current settings without measuring.
    void recalculateTargets();
    // Renders every analysed entry in memory with its gain and judges it.
    void previewProcess();
    // Writes the leveled files, verifies them and writes the report (needs a finished preview).
    void exportAll();
    // Stops the running job: its results are discarded, entries being processed return to analyzed.
    // Acts only while busy.
    void cancelJob();
    // Empties the batch (refused while busy).
    void clearBatch();

    // ---- settings commands (message thread; ignored unless idle) ----
    void updateSettings(const AppSettings& newSettings, bool markNeedsAnalyze);
    void setTargetPresetDb(int tenthsOfDb);
    // Sets the preset's mode, level, peak measure and enforced ceiling in one change, saved once and
    // announced once; a batch is marked for analysis as after a change of target. Settings that
    // already match the preset change nothing.
    void applyDeliveryPreset(const DeliveryPreset& preset);
    void setUiTheme(UiTheme theme);
    // Whether leveled copies keep their source's metadata. A change is saved and announced, and the
    // last export's summary is dropped (its files are no longer what an export would write).
    void setKeepMetadata(bool keep);
    void syncUiThemeFromSystemIfFollowing();
    UiTheme effectiveUiTheme() const;
    void chooseOutputDirectoryInteractively();

    static bool isAudioFile(const std::filesystem::path& file);
    static std::filesystem::path fileFromDragPath(const std::string& text);

    // ---- owned pieces ----
    BackgroundJobRunner* jobRunner() const { return runner.get(); }
    // Message thread: the preview of entries before and after their gain.
    PreviewController* preview() const { return previewPtr.get(); }
    SecurityScopedFolderAccess& folderAccess() { return *folderAccessPtr; }
    DesktopServices& desktopServices() const { return desktop; }
    const SettingsStore& settingsStore() const { return store; }
    bool isAlive() const { return aliveFlag->load(); }

    // ---- state; members marked "lock" are read and written only while holding `lock` ----
    mutable std::recursive_mutex lock;
    AppSettings currentSettings;                 // lock
    std::vector<FileEntry> entries;              // lock: the batch, in display order
    std::string importFolder;                    // lock
    std::string statusText;                      // lock
    StatusLevel statusLevel = StatusLevel::idle; // lock
    JobKind jobKind = JobKind::none;             // lock
    int progressDone = 0;                        // lock
    int progressTotal = 0;                       // lock
    bool cancellable = false;                    // lock
    bool batchPreviewed = false;                 // lock
    bool readyForExport = false;                 // lock
    bool paramsDirty = false;                    // lock
    ExportSummary lastExport;                    // lock
    // What the last import left out: files refused for their channel count, and files with an audio
    // extension that could not be read (the desktop ignores those; the command line reports them).
    std::vector<SkippedMultichannelImport> lastImportSkipped; // lock
    std::vector<std::string> lastImportUnreadable;            // lock
    std::atomic<bool> targetChangePending{false};

    // Saves the settings held in `currentSettings`; call with `lock` held.
    bool saveSettingsLocked() const { return store.save(currentSettings); }

private:
    struct ProgressState
    {
        std::atomic<int> done{-1};
        std::atomic<int> total{0};
        std::atomic<int> token{0};
        std::atomic<bool> isAnalyze{true};
        std::atomic<bool> scheduled{false};
    };
    // Any thread; touches only shared state, so worker callbacks never reach into the controller.
    static void scheduleProgress(const std::shared_ptr<ProgressState>& state, const AliveFlag& alive,
                                 AppController* controller, JobToken token, int done, int total,
                                 bool isAnalyze);
    void applyCoalescedProgress();
    // Stores settings whose target changed, saves them, marks a batch for analysis (the next push
    // may then leave the entries out) and announces the change.
    void storeTargetChange(const AppSettings& changed);
    void restoreOutputFolderAccess();
    bool postJob(JobRequest request);
    void onImportFinished(JobToken token, ImportResult result);
    void onAnalyzeFinished(JobToken token, std::vector<FileEntry> analyzed);
    void onProcessProgress(JobToken token, int index, const EntryOutcome& outcome, int done, int total);
    void onPreviewFinished(JobToken token);
    void onExportFinished(JobToken token, const ExportOutcome& outcome);
    void showMultichannelAlert(const std::vector<SkippedMultichannelImport>& skipped);
    // Wraps a message-thread completion so it does nothing once the controller is gone.
    template <typename F> auto onMessageThread(F body) const;

    AliveFlag aliveFlag = makeAliveFlag();
    std::atomic<int> jobCounter{0};
    DesktopServices& desktop;
    SettingsStore store;

    bool busy = false;        // message thread only
    JobToken busyRaisedBy;    // message thread only: the job counter when the busy flag was last raised
    double busyStartMs = 0.0; // message thread only
    int busyGeneration = 0;   // message thread only

    std::shared_ptr<ProgressState> progress = std::make_shared<ProgressState>();

    std::unique_ptr<BackgroundJobRunner> runner;
    std::unique_ptr<SecurityScopedFolderAccess> folderAccessPtr;
    std::unique_ptr<PreviewController> previewPtr;
    std::vector<Listener*> listeners; // message thread only
    int minimumBusyMs = kMinimumBusyMs;

    template <typename Call> void callListeners(Call&& call);

public:
    // Set by completions before they apply their final state, so a progress timer that fires
    // afterwards changes nothing.
    void discardPendingProgress() { progress->done.store(-1); }
    static constexpr int kMinimumBusyMs = 300;
    static constexpr int kProgressIntervalMs = 80;
};

} // namespace quorvale
