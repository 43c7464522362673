// End to end through the controller with real files, the real job thread and worker pools.
#include "ControllerFixture.h"
#include "model/TestHooks.h"
#include "model/Text.h"
#include "support/AudioFixtures.h"

#include <sndfile.h>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
// Writes a sine of the given amplitude as 24-bit PCM WAV through libsndfile's format flags. With
// the defaults it is one second of stereo at 48 kHz, so each caller sets a file's level through
// amplitude alone.
void wav(const fs::path& file, double amplitude, int channels = 2, double seconds = 1.0, double rate = 48000)
{
    writeAudio(file, sine(channels, rate, seconds, 997, amplitude), rate, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

// Walks root and every sub-folder, keeping regular files only, and sorts them so the order of
// failures is stable. recursive_directory_iterator throws if root does not exist, which is why the
// caller checks fs::exists first.
std::vector<fs::path> filesBelow(const fs::path& root)
{
    std::vector<fs::path> out;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            out.push_back(item.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Fixture for tests that run the real import, analysis, preview and export bodies with English UI
// text, so status strings and alerts can be compared word for word.
class Commands : public ControllerFixture
{
protected:
    // SetUp runs before the test body, so useRealJobs is already set when any test calls
    // makeController. The fixture's TearDown switches the language back to Chinese.
    void SetUp() override
    {
        useRealJobs = true;
        setCurrentLanguage(UiLanguage::english);
    }

    // The controller takes its UI language from the saved settings at construction, so English is
    // forced into the file before the controller is built.
    void makeEnglishController(AppSettings settings = {})
    {
        settings.uiLanguage = UiLanguage::english;
        ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(settings));
        makeController();
    }

    // Job completions reach the controller as tasks posted to this thread, so the loop must be
    // pumped for the controller ever to become idle. Returns false when the limit passes first.
    bool waitIdle(std::chrono::milliseconds limit = 60s)
    {
        return MessageLoop::pumpUntil([this] { return controller->isIdle(); }, limit);
    }

    std::vector<FileEntry> entries() const
    {
        // The job thread writes these fields, so each accessor copies them under controller->lock
        // and the test reads the copy after the lock is released.
        std::lock_guard guard(controller->lock);
        return controller->entries;
    }
    std::string status() const
    {
        std::lock_guard guard(controller->lock);
        return controller->statusText;
    }
    StatusLevel level() const
    {
        std::lock_guard guard(controller->lock);
        return controller->statusLevel;
    }

    // A session folder: top-level files and a sub-folder, levels spread around the target.
    fs::path makeSession()
    {
        // Quiet.wav is mono and the others are stereo, so both supported channel counts go through
        // the whole job. Kick and Snare share the Drums sub-folder, which group mode treats as one
        // group.
        const auto root = dir / "Session";
        wav(root / "Loud.wav", 0.7);
        wav(root / "Quiet.wav", 0.05, 1);
        wav(root / "Drums/Kick.wav", 0.3);
        wav(root / "Drums/Snare.wav", 0.1);
        return root;
    }
};
} // namespace

TEST_F(Commands, WholeJobInTrackAndGroupModeAndBothTargetModes)
{
    struct Case
    {
        TargetLevelMode mode;
        GainMode gain;
    };
    // Each of the four target and gain mode pairs gets a fresh session, settings file and
    // controller inside this loop. The end of each pass tears them down so the next pass imports
    // into an empty batch.
    for (const auto c :
         {Case{TargetLevelMode::rms, GainMode::track}, Case{TargetLevelMode::lufs, GainMode::track},
          Case{TargetLevelMode::rms, GainMode::group}, Case{TargetLevelMode::lufs, GainMode::group}})
    {
        // Labels every failure with its case, for example "lufs group".
        SCOPED_TRACE(std::string(c.mode == TargetLevelMode::lufs ? "lufs" : "rms") +
                     (c.gain == GainMode::group ? " group" : " track"));
        const auto root = makeSession();
        AppSettings s;
        s.targetMode = c.mode;
        s.gainMode = c.gain;
        s.enforcePeakCeiling = false;
        s.maxGainUpDb = 48;
        s.maxGainDownDb = 48;
        makeEnglishController(s);

        // The import recurses into Drums, so the one dropped folder yields all four entries.
        controller->importPaths({root.string()});
        ASSERT_TRUE(waitIdle());
        auto list = entries();
        ASSERT_EQ(list.size(), 4u);
        for (const auto& e : list)
        {
            EXPECT_EQ(e.status, EntryStatus::analyzed) << e.relativePath << ": " << e.statusMessage;
            // Each entry records whether it was measured as LUFS, following the target mode the
            // batch was analysed in.
            EXPECT_EQ(e.measuredAsLufs, c.mode == TargetLevelMode::lufs);
            // Every analysed entry carries exactly 512 waveform peaks.
            EXPECT_EQ(e.waveformPeaks.size(), 512u);
        }
        // The output folder becomes the dropped root itself, not the Drums sub-folder below it.
        EXPECT_EQ(controller->settings().outputDirectory, root) << "the first import sets the output folder";
        EXPECT_EQ(SettingsStore(settingsFile(), {}).load().outputDirectory, root) << "and saves it";
        if (c.gain == GainMode::group)
        {
            // Kick and Snare share the group "Drums" and so one gain.
            const auto& kick = *std::find_if(list.begin(), list.end(),
                                             [](auto& e) { return e.relativePath == "Drums/Kick.wav"; });
            const auto& snare = *std::find_if(list.begin(), list.end(),
                                              [](auto& e) { return e.relativePath == "Drums/Snare.wav"; });
            // Equal gains show that one group gain replaces the per-track gains, and groupLevelDb
            // above -99.0 shows a group level was set.
            EXPECT_DOUBLE_EQ(kick.appliedGainDb, snare.appliedGainDb);
            EXPECT_GT(kick.groupLevelDb, -99.0);
        }

        controller->exportAll(); // before a preview: refused
        EXPECT_TRUE(controller->isIdle());
        // Gives any posted work time to run before the folder check.
        MessageLoop::pumpFor(20ms);
        EXPECT_FALSE(
            fs::exists(root / ("Session_leveled_" + controller->settings().targetLabel().substr(0, 5))));

        // Preview processes every analysed entry to done with a valid processed result, and the
        // status summary counts all four.
        controller->previewProcess();
        ASSERT_TRUE(waitIdle());
        list = entries();
        for (const auto& e : list)
        {
            EXPECT_EQ(e.status, EntryStatus::done) << e.relativePath << ": " << e.statusMessage;
            EXPECT_TRUE(e.processed.valid);
        }
        EXPECT_NE(status().find("Processed 4, on target"), std::string::npos) << status();

        // Export is accepted now because the preview above left the batch ready for it.
        controller->exportAll();
        ASSERT_TRUE(waitIdle());
        list = entries();
        for (const auto& e : list)
        {
            EXPECT_EQ(e.status, EntryStatus::done) << e.relativePath << ": " << e.statusMessage;
            EXPECT_TRUE(e.exported.valid);
            EXPECT_TRUE(fs::exists(e.outputPath)) << e.outputPath;
            // Only track mode checks each exported file against the tolerance. In group mode Kick
            // and Snare take the shared group gain, so each file on its own is not held to the
            // target.
            if (c.gain == GainMode::track)
            {
                EXPECT_TRUE(e.exported.withinTolerance) << e.relativePath << " " << e.exported.levelDb;
            }
        }
        ExportSummary summary;
        {
            // The summary is copied under the lock and read after it is released.
            std::lock_guard guard(controller->lock);
            summary = controller->lastExport;
        }
        EXPECT_TRUE(summary.valid);
        EXPECT_EQ(summary.exported, 4);
        EXPECT_EQ(summary.verified, 4);
        // One report file is written for the whole export, not one per file.
        ASSERT_EQ(summary.reportFiles.size(), 1u);
        EXPECT_TRUE(fs::exists(summary.reportFiles[0]));
        EXPECT_NE(status().find("Exported 4 files, verified 4"), std::string::npos) << status();
        // The expected folder name is the root's name, "_leveled_", the target with one decimal,
        // then the mode. For example, a target of -18 in RMS mode gives Session_leveled_-18.0RMS.
        const auto outFolder =
            root / ("Session_leveled_" + text::formatFixed(controller->settings().currentTarget(), 1) +
                    (c.mode == TargetLevelMode::lufs ? "LUFS" : "RMS"));
        EXPECT_TRUE(fs::exists(outFolder / "Drums/Kick.wav")) << outFolder;

        // Tears down this pass's controller: the listener is removed and the controller shut down,
        // a 10 ms pump lets queued tasks run, then the controller and the session folder are
        // deleted. The next pass's makeSession therefore writes into a fresh folder.
        controller->removeListener(&listener);
        controller->shutdown();
        MessageLoop::pumpFor(10ms);
        controller.reset();
        fs::remove_all(root);
    }
}

TEST_F(Commands, TheSameFolderDroppedTwiceAddsItsFilesOnce)
{
    const auto root = makeSession();
    makeEnglishController();
    controller->importPaths({root.string()});
    ASSERT_TRUE(waitIdle());
    // After clearing, the busy:on counted below belongs to the second import alone.
    listener.events.clear();
    // The folder again plus one file inside it: every path is already in the batch, so the entry
    // count stays at 4.
    controller->importPaths({root.string(), (root / "Loud.wav").string()});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(entries().size(), 4u);
    EXPECT_EQ(status(), "4 files, analyzed 4, warnings 0, done 0");
    EXPECT_EQ(listener.count("busy:on"), 1);
}

TEST_F(Commands, LaterImportsKeepTheOutputFolder)
{
    wav(dir / "first/A.wav", 0.2);
    wav(dir / "second/B.wav", 0.2);
    makeEnglishController();
    controller->importPaths({(dir / "first/A.wav").string()});
    ASSERT_TRUE(waitIdle());
    // The first import sets the output folder to the dropped file's parent folder.
    EXPECT_EQ(controller->settings().outputDirectory, dir / "first");
    controller->importPaths({(dir / "second").string()});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(controller->settings().outputDirectory, dir / "first");
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(Commands, MultichannelFilesAreReportedAndNeverAdded)
{
    ::setenv("QUORVALE_TEST_MODE", "1", 1);
    for (int i = 0; i < 10; ++i)
        wav(dir / ("surround/s" + std::to_string(i) + ".wav"), 0.2, 6, 0.1);
    wav(dir / "surround/stereo.wav", 0.2);
    const auto marker = "alert:multichannel_skipped";
    const auto logBefore = readFile(TestHooks::kLogPath);
    // The marker may already be in the log from an earlier run, so the line count is taken before
    // the import to show that this run appended a line.
    const auto before = std::count(logBefore.begin(), logBefore.end(), '\n');
    makeEnglishController();
    controller->importPaths({(dir / "surround").string()});
    ASSERT_TRUE(waitIdle());
    ::unsetenv("QUORVALE_TEST_MODE");
    // Only the stereo file is added; the ten six-channel files are reported and left out.
    EXPECT_EQ(entries().size(), 1u);
    const auto log = readFile(TestHooks::kLogPath);
    EXPECT_NE(log.rfind(marker), std::string::npos);
    EXPECT_GT(std::count(log.begin(), log.end(), '\n'), before);
    EXPECT_TRUE(desktop.alerts.empty()) << "test mode replaces the alert by the log line";
}

TEST_F(Commands, MultichannelAlertListsEightFilesThenDots)
{
    for (int i = 0; i < 10; ++i)
        wav(dir / ("surround/s" + std::to_string(i) + ".wav"), 0.2, 6, 0.1);
    makeEnglishController();
    controller->importPaths({(dir / "surround").string()});
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(status(), "Skipped 10 multichannel files (only mono and stereo are supported).");
    EXPECT_EQ(level(), StatusLevel::warning);
    ASSERT_EQ(desktop.alerts.size(), 1u);
    const auto& alert = desktop.alerts[0];
    EXPECT_EQ(alert.rfind("Unsupported channel count|", 0), 0u);
    // The alert is the title, "|", then the message. With ten six-channel files, eight are listed
    // and the remaining two become a trailing "...", giving 2 + 8 + 1 = 11 newlines, the last one
    // just before the dots.
    EXPECT_EQ(std::count(alert.begin(), alert.end(), '\n'), 2 + 8 + 1) << alert;
    EXPECT_NE(alert.find(" (6 channels)"), std::string::npos);
    EXPECT_EQ(alert.substr(alert.size() - 4), "\n...");
}

TEST_F(Commands, SilentAndUnreadableFilesAreMarked)
{
    writeAudio(dir / "in/silent.wav", silence(2, 48000, 1.0), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeFile(dir / "in/broken.wav", "RIFF....WAVEfmt junk");
    wav(dir / "in/ok.wav", 0.2);
    makeEnglishController();
    controller->importPaths({(dir / "in/silent.wav").string(), (dir / "in/ok.wav").string()});
    ASSERT_TRUE(waitIdle());
    const auto list = entries();
    ASSERT_EQ(list.size(), 2u);
    // The indices rely on entries following the order of the imported paths: silent first, then
    // ok.
    EXPECT_TRUE(list[0].isSilentTrack);
    EXPECT_EQ(list[0].status, EntryStatus::skipped);
    EXPECT_EQ(list[0].statusMessage, "Silent track");
    EXPECT_EQ(list[1].status, EntryStatus::analyzed);
}

TEST_F(Commands, CancelDuringAnalysisDropsItsResults)
{
    // Twelve six-second stereo files make the analysis last long enough to be caught while it is
    // running.
    for (int i = 0; i < 12; ++i)
        wav(dir / ("long/f" + std::to_string(i) + ".wav"), 0.2, 2, 6.0);
    makeEnglishController();
    controller->importPaths({(dir / "long").string()});
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&]
        {
            std::lock_guard guard(controller->lock);
            return controller->jobKind == JobKind::analyze;
        },
        30s));
    // Cancel sets the status and level at once, before the cancelled job has even stopped.
    controller->cancelJob();
    EXPECT_EQ(status(), "Cancelled");
    EXPECT_EQ(level(), StatusLevel::warning);
    ASSERT_TRUE(waitIdle());
    // The extra pump gives the cancelled job's late completion time to run; the status must still
    // read "Cancelled" afterwards.
    MessageLoop::pumpFor(100ms);
    EXPECT_EQ(status(), "Cancelled") << "the cancelled job's completion changes nothing";
    int pending = 0;
    for (const auto& e : entries())
        pending += e.status == EntryStatus::pending ? 1 : 0;
    // Some files were never analysed, so their entries stay pending: the results of the cancelled
    // job are not applied.
    EXPECT_GT(pending, 0);
}

TEST_F(Commands, CancelDuringExportLeavesNoPartialFiles)
{
    for (int i = 0; i < 6; ++i)
        wav(dir / ("long/f" + std::to_string(i) + ".wav"), 0.2, 2, 20.0);
    makeEnglishController();
    controller->importPaths({(dir / "long").string()});
    ASSERT_TRUE(waitIdle(120s));
    controller->previewProcess();
    ASSERT_TRUE(waitIdle(120s));
    controller->exportAll();
    // An entry in processing means the export is writing at that moment.
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&]
        {
            for (const auto& e : entries())
                if (e.status == EntryStatus::processing)
                    return true;
            return false;
        },
        60s));
    controller->cancelJob();
    ASSERT_TRUE(waitIdle(60s));
    MessageLoop::pumpFor(100ms);
    EXPECT_EQ(status(), "Cancelled");
    for (const auto& e : entries())
        EXPECT_NE(e.status, EntryStatus::processing);
    // Every file on disk under the output folder is complete: it reads back with the source's length.
    const auto out = dir / "long" / "long_leveled_-18.0RMS";
    // The cancel may come before anything is written, so a missing folder is accepted; if it
    // exists, every file in it must be whole.
    if (fs::exists(out))
        for (const auto& f : filesBelow(out))
        {
            EXPECT_EQ(f.extension(), ".wav") << "no temporary or report file left: " << f;
            double rate = 0;
            const auto samples = readAudio(f, &rate);
            // A file cut short by the cancel would read back with fewer than 960000 frames in its
            // first channel.
            EXPECT_EQ(samples[0].size(), static_cast<std::size_t>(20 * 48000)) << f;
        }
}

TEST_F(Commands, EveryCommandIsRefusedWhileBusy)
{
    wav(dir / "in/A.wav", 0.2, 2, 5.0);
    makeEnglishController();
    // Busy is raised directly, with no job behind it. Each command below must then return without
    // effect, including the settings changes.
    controller->setBusy(true);
    const auto before = controller->settings();
    controller->importPaths({(dir / "in").string()});
    controller->startAnalyzeJob(false);
    controller->previewProcess();
    controller->exportAll();
    controller->recalculateTargets();
    controller->clearBatch();
    controller->setTargetPresetDb(-210);
    auto changed = before;
    changed.maxGainUpDb = 3;
    controller->updateSettings(changed, true);
    controller->setUiTheme(UiTheme::dark);
    // Any work the commands posted would run during this pump, so nothing can land after the
    // checks.
    MessageLoop::pumpFor(100ms);
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(controller->jobRunner()->jobActive());
    const auto after = controller->settings();
    EXPECT_EQ(after.targetRmsDbfs, before.targetRmsDbfs);
    EXPECT_EQ(after.maxGainUpDb, before.maxGainUpDb);
    EXPECT_EQ(after.uiTheme, before.uiTheme);
}

TEST_F(Commands, RecalculateAfterOffsetsAndExclusions)
{
    wav(dir / "in/A.wav", 0.1);
    wav(dir / "in/B.wav", 0.1);
    AppSettings s;
    s.enforcePeakCeiling = false;
    makeEnglishController(s);
    controller->importPaths({(dir / "in").string()});
    ASSERT_TRUE(waitIdle());
    auto list = entries();
    ASSERT_EQ(list.size(), 2u);
    // A and B share one amplitude, so each has the same base gain g. A 3 dB user offset on A must
    // give g + 3.
    const double baseGain = list[0].appliedGainDb;
    {
        std::lock_guard guard(controller->lock);
        controller->entries[0].userOffsetDb = 3.0;
        controller->entries[1].excluded = true;
    }
    // recalculateTargets applies offsets and exclusions from the stored measurements without a new
    // analysis. The entries are read right after it returns, with no pumping.
    controller->recalculateTargets();
    list = entries();
    EXPECT_NEAR(list[0].appliedGainDb, baseGain + 3.0, 0.01);
    EXPECT_EQ(list[1].status, EntryStatus::skipped);
    EXPECT_EQ(list[1].statusMessage, "Excluded");
    // An excluded entry becomes skipped with the message "Excluded" and a gain of 0.
    EXPECT_EQ(list[1].appliedGainDb, 0.0);
    {
        std::lock_guard guard(controller->lock);
        controller->entries[1].excluded = false;
    }
    controller->recalculateTargets();
    list = entries();
    EXPECT_EQ(list[1].status, EntryStatus::analyzed);
    // Including B again returns it to analyzed with its old gain, without re-analysing.
    EXPECT_NEAR(list[1].appliedGainDb, baseGain, 0.01);
}

TEST_F(Commands, PreviewWithNothingAnalysedStartsNothingButNotifies)
{
    makeEnglishController();
    setEntries({entryWithStatus(EntryStatus::pending), entryWithStatus(EntryStatus::failed)});
    listener.events.clear();
    controller->previewProcess();
    // With only pending and failed entries there is nothing to preview. One state notification is
    // sent and no busy events.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"state"}));
    EXPECT_TRUE(controller->isIdle());
}

TEST_F(Commands, ExportFailuresAreCountedAndShownAsError)
{
    wav(dir / "in/A.wav", 0.2);
    wav(dir / "in/B.wav", 0.2);
    makeEnglishController();
    controller->importPaths({(dir / "in").string()});
    ASSERT_TRUE(waitIdle());
    controller->previewProcess();
    ASSERT_TRUE(waitIdle());
    // B's output folder cannot be created: a file stands where the folder would be.
    auto copy = controller->settings();
    copy.outputDirectory = dir / "blocked";
    // Both files sit in "in", so they share the output sub-folder in_leveled_-18.0RMS. A plain
    // file at that path means neither export can create it, hence two failures.
    writeFile(dir / "blocked/in_leveled_-18.0RMS", "a file in the way");
    controller->updateSettings(copy, false);
    controller->exportAll();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(status(), "Export failed for 2 files");
    EXPECT_EQ(level(), StatusLevel::error);
    std::lock_guard guard(controller->lock);
    EXPECT_EQ(controller->lastExport.failed, 2);
    EXPECT_TRUE(controller->lastExport.valid);
    // A failed export does not clear the preview, so readyForExport stays true.
    EXPECT_TRUE(controller->readyForExport)
        << "the preview is still valid: a second export needs no new preview";
}
