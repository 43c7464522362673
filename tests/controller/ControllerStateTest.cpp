/*
 * Tests of the controller's own bookkeeping, run with the fixture's held job dispatcher instead of
 * real job bodies. They cover the status line in both languages, the busy flag and its minimum
 * display time, job tokens and stale completions, coalesced progress reports, shutdown, removing
 * listeners during a notification, looking up entries by index text, resetting entries for
 * re-analysis and restoring the output folder from saved settings. Most tests read or set
 * controller fields directly under controller->lock. Anything delivered later, such as a delayed
 * busy-off or a progress report, only arrives while the test pumps the message loop.
 */
#include "ControllerFixture.h"
#include "model/SettingsStore.h"
#include "model/UserDirs.h"

#include <glib.h>
#include <thread>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

TEST_F(ControllerFixture, EmptyBatchStatusInBothLanguages)
{
    // With no settings file saved, the controller starts in Chinese.
    makeController();
    {
        std::lock_guard guard(controller->lock);
        EXPECT_EQ(controller->statusText, "拖入素材开始") << "no saved settings means Chinese";
        EXPECT_EQ(controller->statusLevel, StatusLevel::idle);
        setCurrentLanguage(UiLanguage::english);
        // updateStatusTextLocked rebuilds the text in the language current at the time of the
        // call, so switching first and then calling it gives English. The caller must hold the
        // lock.
        controller->updateStatusTextLocked();
        EXPECT_EQ(controller->statusText, "Drop audio to start");
    }
}

TEST_F(ControllerFixture, StatusLineCountsAnalyzedSilentAndWarnings)
{
    makeController();
    // 9 analyzed + 1 silent skipped + 2 warnings = 12 files. "analyzed 12" shows that silent and
    // warning entries also count as analyzed, and the two warnings raise the level to warning.
    std::vector<FileEntry> list(9, entryWithStatus(EntryStatus::analyzed));
    list.push_back(entryWithStatus(EntryStatus::skipped, true));
    list.push_back(entryWithStatus(EntryStatus::warning));
    list.push_back(entryWithStatus(EntryStatus::warning));
    setEntries(list);
    std::lock_guard guard(controller->lock);
    setCurrentLanguage(UiLanguage::english);
    controller->updateStatusTextLocked();
    EXPECT_EQ(controller->statusText, "12 files, analyzed 12, warnings 2, done 0");
    EXPECT_EQ(controller->statusLevel, StatusLevel::warning);
    setCurrentLanguage(UiLanguage::chinese);
    controller->updateStatusTextLocked();
    EXPECT_EQ(controller->statusText, "12 个文件，已分析 12，警告 2，完成 0");
}

TEST_F(ControllerFixture, OneFailedEntryMakesTheLevelError)
{
    makeController();
    // With one failed entry a "failed 1" part is appended; the previous test, with none, has no
    // such part. The level becomes error even though a warning is also present.
    setEntries({entryWithStatus(EntryStatus::done), entryWithStatus(EntryStatus::failed),
                entryWithStatus(EntryStatus::warning)});
    std::lock_guard guard(controller->lock);
    setCurrentLanguage(UiLanguage::english);
    controller->updateStatusTextLocked();
    EXPECT_EQ(controller->statusText, "3 files, analyzed 1, warnings 1, done 1, failed 1");
    EXPECT_EQ(controller->statusLevel, StatusLevel::error);
    setCurrentLanguage(UiLanguage::chinese);
    controller->updateStatusTextLocked();
    EXPECT_EQ(controller->statusText, "3 个文件，已分析 1，警告 1，完成 1，失败 1");
}

TEST_F(ControllerFixture, LanguageComesFromTheSavedSettings)
{
    AppSettings saved;
    saved.uiLanguage = UiLanguage::english;
    // Saving English before construction makes the controller switch the process language and
    // build its first status in English.
    ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(saved));
    makeController();
    EXPECT_EQ(currentLanguage(), UiLanguage::english);
    std::lock_guard guard(controller->lock);
    EXPECT_EQ(controller->statusText, "Drop audio to start");
}

TEST_F(ControllerFixture, ShortJobKeepsBusyForTheMinimumAndTurnsOffOnce)
{
    makeController();
    // Measured before raising busy, so the gap checked below spans the whole busy period.
    const double raisedAt = highResolutionMs();
    controller->setBusy(true);
    EXPECT_TRUE(controller->busyFlag());
    controller->setBusy(false);
    // The default minimum keeps busy raised when it is lowered too soon, and isIdle stays false
    // the whole time.
    EXPECT_TRUE(controller->busyFlag()) << "lowered within 300 ms: still busy";
    EXPECT_FALSE(controller->isIdle()) << "commands are refused during the delayed part";
    double offAt = 0;
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&]
        {
            if (!controller->busyFlag() && offAt == 0)
                offAt = highResolutionMs();
            return !controller->busyFlag();
        },
        3s));
    // The off must come at least 299 ms after the raise.
    EXPECT_GE(offAt - raisedAt, 299.0);
    // Pumping past the off shows that no second busy:off follows.
    MessageLoop::pumpFor(50ms);
    EXPECT_EQ(listener.count("busy:on"), 1);
    EXPECT_EQ(listener.count("busy:off"), 1);
}

TEST_F(ControllerFixture, AHeadlessControllerTurnsBusyOffAtOnce)
{
    // A front end that displays nothing has no spinner to keep from flickering.
    minimumBusyMs = 0;
    makeController();
    controller->setBusy(true);
    EXPECT_TRUE(controller->busyFlag());
    controller->setBusy(false);
    EXPECT_FALSE(controller->busyFlag());
    EXPECT_TRUE(controller->isIdle());
    MessageLoop::pumpFor(50ms);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"busy:on", "busy:off"}));
}

TEST_F(ControllerFixture, LongJobTurnsBusyOffAtOnce)
{
    makeController();
    controller->setBusy(true);
    // 320 ms is already past the minimum, so lowering busy takes effect at once.
    MessageLoop::pumpFor(320ms);
    controller->setBusy(false);
    EXPECT_FALSE(controller->busyFlag());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"busy:on", "busy:off"}));
}

TEST_F(ControllerFixture, SecondLowerRequestReplacesThePendingOne)
{
    makeController();
    controller->setBusy(true);
    controller->setBusy(false);
    // Only one delayed off stays pending: the second request replaces the first rather than adding
    // another.
    controller->setBusy(false); // a second request while the first is pending: still one off
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller->busyFlag(); }, 3s));
    MessageLoop::pumpFor(50ms);
    EXPECT_EQ(listener.count("busy:off"), 1);
}

TEST_F(ControllerFixture, ABusyPeriodAfterTheDelayedOffStartsAfresh)
{
    makeController();
    controller->setBusy(true);
    controller->setBusy(false);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller->busyFlag(); }, 3s));
    controller->setBusy(true);
    controller->setBusy(false);
    // The minimum is measured from each raise, not from the first one.
    EXPECT_TRUE(controller->busyFlag()) << "the new period has its own 300 ms minimum";
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller->busyFlag(); }, 3s));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"busy:on", "busy:off", "busy:on", "busy:off"}));
}

TEST_F(ControllerFixture, TokensGoStaleOnEveryStartAndCancel)
{
    makeController();
    // A default token is never current. Each nextJobToken makes the token before it stale, and a
    // cancel also takes a new token.
    EXPECT_FALSE(controller->isCurrent(JobToken{}));
    const auto first = controller->nextJobToken();
    EXPECT_TRUE(controller->isCurrent(first));
    const auto second = controller->nextJobToken();
    EXPECT_FALSE(controller->isCurrent(first));
    EXPECT_TRUE(controller->isCurrent(second));
    controller->nextJobToken(); // a cancel
    EXPECT_FALSE(controller->isCurrent(second));
}

TEST_F(ControllerFixture, StaleCompletionEndsBusyOnlyWhenNoJobIsInFlight)
{
    makeController();
    controller->setBusy(true);
    // After 310 ms the minimum has passed, so any lowering of busy below happens at once, not
    // delayed.
    MessageLoop::pumpFor(310ms);
    JobRequest job;
    job.kind = JobRequestKind::analyze;
    // The held dispatcher keeps this job running until release is set.
    ASSERT_TRUE(controller->jobRunner()->post(std::move(job)));
    listener.events.clear();
    // With a job still running, a stale completion must leave busy raised and notify nothing.
    controller->applyStaleCompletion();
    EXPECT_TRUE(controller->busyFlag());
    EXPECT_TRUE(listener.events.empty());
    held.release->store(true);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller->jobRunner()->jobActive(); }, 3s));
    // With the runner idle, the same call lowers busy and notifies busy:off, then state.
    controller->applyStaleCompletion();
    EXPECT_FALSE(controller->busyFlag());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"busy:off", "state"}));
}

TEST_F(ControllerFixture, ProgressReportsAreCoalescedToTheLatest)
{
    makeController();
    const auto token = controller->nextJobToken();
    {
        std::lock_guard guard(controller->lock);
        controller->jobKind = JobKind::analyze;
    }
    // Three reports from another thread, 10 ms apart, all for the current token and the analyze
    // kind.
    std::thread worker(
        [&]
        {
            controller->scheduleCoalescedProgress(token, 1, 10, true);
            std::this_thread::sleep_for(10ms);
            controller->scheduleCoalescedProgress(token, 2, 10, true);
            std::this_thread::sleep_for(10ms);
            controller->scheduleCoalescedProgress(token, 3, 10, true);
        });
    worker.join();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !listener.events.empty(); }, 3s));
    // The extra 150 ms shows that no earlier report is delivered after the latest one: only 3/10
    // arrives.
    MessageLoop::pumpFor(150ms);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"progress:3/10"}));
    std::lock_guard guard(controller->lock);
    // The language is still the fixture's default Chinese, so the status is the Chinese analysing
    // text.
    EXPECT_EQ(controller->statusText, "分析中… 3 / 10");
    EXPECT_TRUE(controller->cancellable);
    EXPECT_EQ(controller->statusLevel, StatusLevel::busy);
}

TEST_F(ControllerFixture, ProgressAfterCompletionOrOfAnotherKindChangesNothing)
{
    makeController();
    const auto token = controller->nextJobToken();
    {
        std::lock_guard guard(controller->lock);
        controller->jobKind = JobKind::analyze;
        controller->statusText = "before";
    }
    // Three reports that must all be dropped: one discarded before its timer fires, one processing
    // report while the job is an analysis, and one carrying a superseded token.
    controller->scheduleCoalescedProgress(token, 5, 10, true);
    controller->discardPendingProgress(); // the analysis completed before the timer fired
    MessageLoop::pumpFor(150ms);

    controller->scheduleCoalescedProgress(token, 6, 10, false); // a processing report during analysis
    MessageLoop::pumpFor(150ms);

    const auto stale = token;
    controller->nextJobToken();
    controller->scheduleCoalescedProgress(stale, 7, 10, true); // from a superseded job
    MessageLoop::pumpFor(150ms);

    // None of the three changes the status or notifies a listener.
    EXPECT_TRUE(listener.events.empty());
    std::lock_guard guard(controller->lock);
    EXPECT_EQ(controller->statusText, "before");
}

TEST_F(ControllerFixture, ProcessingProgressNeedsAPreviewOrExport)
{
    makeController();
    setCurrentLanguage(UiLanguage::english);
    const auto token = controller->nextJobToken();
    {
        std::lock_guard guard(controller->lock);
        controller->jobKind = JobKind::exportFiles;
    }
    // A processing report, flagged false, is accepted while the job kind is exportFiles.
    controller->scheduleCoalescedProgress(token, 4, 8, false);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !listener.events.empty(); }, 3s));
    std::lock_guard guard(controller->lock);
    EXPECT_EQ(controller->statusText, "Processing… 4 / 8");
}

TEST_F(ControllerFixture, AfterShutdownNothingPostedRunsAndNoListenerIsCalled)
{
    makeController();
    int ran = 0;
    // Posted before shutdown but not yet run; it must still never run.
    controller->postToUi([&] { ++ran; });
    controller->setBusy(true);
    controller->setBusy(false); // delayed off pending
    const auto token = controller->nextJobToken();
    {
        std::lock_guard guard(controller->lock);
        controller->jobKind = JobKind::analyze;
    }
    controller->scheduleCoalescedProgress(token, 1, 2, true);
    listener.events.clear();
    controller->shutdown();
    controller->postToUi([&] { ++ran; });
    // 450 ms is longer than both the busy minimum and the progress delay, so anything still queued
    // would have fired by now.
    MessageLoop::pumpFor(450ms);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(listener.events.empty());
    // Shutdown also asks the job runner to cancel.
    EXPECT_TRUE(controller->jobRunner()->cancelRequested());
    // The pending delayed off was dropped, so busy stays raised.
    EXPECT_TRUE(controller->busyFlag()) << "the delayed busy-off was dropped with everything else";
}

TEST_F(ControllerFixture, ListenersMayRemoveThemselvesAndOthersDuringANotification)
{
    makeController();
    struct SelfRemoving : AppController::Listener
    {
        AppController* c = nullptr;
        AppController::Listener* other = nullptr;
        int calls = 0;
        void controllerStateChanged(AppController&) override
        {
            ++calls;
            c->removeListener(this);
            c->removeListener(other);
        }
        void controllerBusyChanged(AppController&, bool) override {}
    };
    // The fixture's listener is removed so that only these two are notified.
    controller->removeListener(&listener);
    SelfRemoving first;
    RecordingListener second;
    first.c = controller.get();
    first.other = &second;
    controller->addListener(&first);
    controller->addListener(&second);
    // first.calls ending at 1 shows both that this duplicate add was ignored and that the
    // self-removal held for the second notification.
    controller->addListener(&first); // already registered: not added twice
    controller->notifyStateChanged();
    controller->notifyStateChanged();
    EXPECT_EQ(first.calls, 1);
    // second was removed while the first notification was being delivered, and it is skipped in
    // that same delivery.
    EXPECT_TRUE(second.events.empty()) << "removed during the notification, so never called";
}

TEST_F(ControllerFixture, FindEntryAcceptsOnlyCanonicalIndices)
{
    makeController();
    std::vector<FileEntry> list(5);
    for (int i = 0; i < 5; ++i)
        list[static_cast<std::size_t>(i)].relativePath = "e" + std::to_string(i);
    setEntries(list);
    FileEntry found;
    ASSERT_TRUE(controller->findEntry("3", found));
    EXPECT_EQ(found.relativePath, "e3");
    ASSERT_TRUE(controller->findEntry("  3 ", found));
    EXPECT_EQ(found.relativePath, "e3");
    // An index is accepted only as plain decimal digits, optionally padded with spaces, and below
    // the entry count. Leading zeros, signs, trailing characters, blanks, hex, 5 with five entries
    // and a number too big are all refused. "0" on its own is accepted.
    for (const char* id : {"03", "3a", "-1", "+3", "", " ", "5", "99999999999", "0x1"})
        EXPECT_FALSE(controller->findEntry(id, found)) << "'" << id << "'";
    EXPECT_TRUE(controller->findEntry("0", found));
}

TEST_F(ControllerFixture, MarkingForAnalysisResetsResultsButKeepsMeasurements)
{
    makeController();
    FileEntry measured = entryWithStatus(EntryStatus::done);
    measured.measuredLevelDb = -20.0;
    measured.appliedGainDb = 2.0;
    measured.statusMessage = "old";
    measured.outputPath = "/out/x.wav";
    measured.processed.valid = true;
    measured.exported.valid = true;
    measured.waveformPeaks = {0.5f};
    FileEntry silent = entryWithStatus(EntryStatus::skipped, true);
    silent.statusMessage = "Silent track";
    FileEntry busyEntry = entryWithStatus(EntryStatus::processing);
    setEntries({measured, silent, busyEntry});
    std::lock_guard guard(controller->lock);
    controller->currentSettings.targetMode = TargetLevelMode::lufs;
    controller->readyForExport = true;
    controller->batchPreviewed = true;
    controller->lastExport.valid = true;
    // A done entry goes back to pending. Its message, output path and processed and exported
    // results are cleared, and its target label follows the current settings: LUFS mode gives
    // "-23.0 LUFS". The measured level, gain and waveform peaks are kept.
    controller->markBatchNeedsAnalyzeLocked();
    const auto& e = controller->entries[0];
    EXPECT_EQ(e.status, EntryStatus::pending);
    EXPECT_TRUE(e.statusMessage.empty());
    EXPECT_EQ(e.targetLabel, "-23.0 LUFS");
    EXPECT_TRUE(e.measuredAsLufs);
    EXPECT_FALSE(e.processed.valid || e.exported.valid);
    EXPECT_TRUE(e.outputPath.empty());
    EXPECT_EQ(e.measuredLevelDb, -20.0);
    EXPECT_EQ(e.appliedGainDb, 2.0);
    EXPECT_EQ(e.waveformPeaks.size(), 1u);
    // A silent skipped entry keeps its status and message, and an entry still processing is left
    // as it is.
    EXPECT_EQ(controller->entries[1].status, EntryStatus::skipped);
    EXPECT_EQ(controller->entries[1].statusMessage, "Silent track");
    EXPECT_EQ(controller->entries[2].status, EntryStatus::processing);
    // The batch-level preview and export flags are cleared too.
    EXPECT_FALSE(controller->readyForExport || controller->batchPreviewed || controller->lastExport.valid);
}

TEST_F(ControllerFixture, StoredBookmarkRestoresTheOutputFolder)
{
    const auto out = dir / "exports";
    std::filesystem::create_directories(out);
    AppSettings saved;
    saved.outputDirectory = dir / "somewhere-else";
    // The bookmark resolves to exports, which overrides the stored outputDirectory that points
    // somewhere else.
    saved.outputDirectoryBookmark = SecurityScopedFolderAccess::bookmarkFor(out);
    ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(saved));
    makeController();
    EXPECT_EQ(controller->settings().outputDirectory, out);
    EXPECT_EQ(controller->settings().outputDirectoryBookmark, saved.outputDirectoryBookmark);
}

TEST_F(ControllerFixture, StaleBookmarkIsDroppedInMemoryOnly)
{
    AppSettings saved;
    saved.outputDirectory = dir / "kept";
    std::filesystem::create_directories(saved.outputDirectory);
    // A bookmark to a folder that does not exist cannot be resolved.
    saved.outputDirectoryBookmark = SecurityScopedFolderAccess::bookmarkFor(dir / "gone");
    ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(saved));
    makeController();
    // Only the in-memory bookmark is dropped; the stored folder path is kept, and one granted
    // folder remains.
    EXPECT_TRUE(controller->settings().outputDirectoryBookmark.empty());
    EXPECT_EQ(controller->settings().outputDirectory, saved.outputDirectory);
    EXPECT_EQ(SettingsStore(settingsFile(), {}).load().outputDirectoryBookmark, saved.outputDirectoryBookmark)
        << "not saved until the next change";
    EXPECT_EQ(controller->folderAccess().grantedFolders().size(), 1u);
}

TEST_F(ControllerFixture, OutputFolderInsideDocumentsIsClearedAndSaved)
{
    // Point the XDG user folders at a configuration of our own for this test.
    const auto xdg = dir / "xdg";
    // Documents points into the temp dir, and Desktop is set to $HOME, the way xdg-user-dirs marks
    // a disabled folder.
    writeFile(xdg / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (dir / "Documents").string() +
                                          "\"\n"
                                          "XDG_DESKTOP_DIR=\"$HOME\"\n");
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string previousValue = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    // GLib caches the special folders, so the cache must be reloaded for the new XDG_CONFIG_HOME
    // to take effect.
    g_reload_user_special_dirs_cache();
    const auto docs = userDocumentsDirectory();
    ASSERT_EQ(docs, dir / "Documents");
    AppSettings saved;
    saved.outputDirectory = docs / "Mixes";
    ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(saved));
    makeController();
    // An output folder inside Documents is cleared at construction and the cleared value is saved
    // at once, unlike a stale bookmark.
    EXPECT_TRUE(controller->settings().outputDirectory.empty());
    EXPECT_TRUE(SettingsStore(settingsFile(), {}).load().outputDirectory.empty());

    // A special folder that xdg-user-dirs disabled (pointing at home) must not clear folders below home.
    controller.reset();
    // A folder directly below home must be kept even though Desktop resolves to home itself.
    saved.outputDirectory = userHomeDirectory() / "Mixes";
    ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(saved));
    makeController();
    EXPECT_EQ(controller->settings().outputDirectory, saved.outputDirectory);

    // Restores the caller's XDG_CONFIG_HOME and reloads the cache, so later tests see their usual
    // user folders.
    if (previous)
        ::setenv("XDG_CONFIG_HOME", previousValue.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    g_reload_user_special_dirs_cache();
}
