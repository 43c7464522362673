// The preview controller over a small batch, on a real sound server.

#include "ControllerOverEntries.h"
#include "EngineOnServer.h"

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{

// Fixture with a three-entry batch whose ids "0", "1" and "2" are vector indices: entry 0 is done
// with +6 dB applied, entry 1 is only analyzed with -3 dB, and entry 2 is a silent track. The
// controller reads the batch through findIn and its busy state through the `busy` member, and it
// posts its work to the message loop. Every snapshot it publishes is kept in `published`.
class Controller : public OnSoundServer
{
protected:
    void SetUp() override
    {
        OnSoundServer::SetUp();
        // The base skips when no sound server is reachable and fails when no sink loads; in either
        // case there is nothing to play on, so nothing is built.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tests below expect a done entry to be heard in the after lane at its applied gain
        // with clipping, and an analyzed entry to be refused in the after lane.
        entries.push_back(entry("zero.wav", sine(2, 48000, 1.0, 440.0, 0.2), EntryStatus::done, 6.0));
        entries.push_back(entry("one.wav", sine(2, 48000, 1.0, 660.0, 0.2), EntryStatus::analyzed, -3.0));
        entries.push_back(entry("silent.wav", silence(2, 48000, 1.0), EntryStatus::done, 0.0));
        // Marked silent, so play, seek and setLane refuse id "2".
        entries.back().isSilentTrack = true;

        // Both lambdas capture by reference, so `entries` and `busy` must outlive the controller.
        // They are declared before `preview` and destroyed after it, and a change a test makes to
        // `busy` takes effect at the next call.
        preview = std::make_unique<PreviewController>(
            findIn(entries), [this] { return busy; }, postToLoop, deviceOptions());
        preview->setOnTransportChanged([this](const PreviewTransportSnapshot& s) { published.push_back(s); });
    }

    void TearDown() override
    {
        // The controller and its engine go before the sink they play on, as in the engine fixture.
        preview.reset();
        sink.reset();
    }

    FileEntry entry(const std::string& name, const Channels& samples, EntryStatus status, double gainDb)
    {
        FileEntry e;
        // Every entry is written at 48 kHz with a one-second signal, so a normalized position is
        // also a time in seconds.
        e.file = write(name, samples, 48000);
        e.relativePath = name;
        e.status = status;
        e.appliedGainDb = gainDb;
        return e;
    }

    AudioPreviewEngine& engine() { return *preview->audioEngine(); }

    // play(), and when it refuses, what the engine knew: a refusal on a loaded machine then says
    // whether the sound server or the file was the cause.
    ::testing::AssertionResult plays(const std::string& id, const std::string& lane)
    {
        if (preview->play(id, lane))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "play(" << id << ", " << lane << ") refused; device open " << engine().isDeviceOpen()
               << ", device error \"" << engine().deviceError() << "\", loaded \"" << engine().loadedFile()
               << '"';
    }

    // Pumps the message loop until the published state reaches `atLeast`, a fraction of the file,
    // and gives up with false after 20 s.
    bool pumpUntilPosition(float atLeast)
    {
        return MessageLoop::pumpUntil([&] { return preview->state().position >= atLeast; }, 20s);
    }

    // How far a one-second file can have played since `since`, plus a small margin: a loaded
    // machine may stall the test between taking a position and reading the next one.
    static float mayHavePlayedSince(std::chrono::steady_clock::time_point since)
    {
        // For example, if the test stalls 0.3 s between the two readings, this allows up to 0.32
        // of the one-second file.
        const std::chrono::duration<float> elapsed = std::chrono::steady_clock::now() - since;
        return elapsed.count() + 0.02f;
    }

    std::vector<FileEntry> entries;
    // Read by the controller on each call, so setting it mid-test makes later requests see the
    // batch as busy.
    bool busy = false;
    std::unique_ptr<PreviewController> preview;
    std::vector<PreviewTransportSnapshot> published;
};

} // namespace

TEST_F(Controller, TheAfterLaneNeedsThePreviewRenderWhileBeforePlaysAtOnce)
{
    // Entry 1 is only analyzed, so its after lane is refused before the device is opened or
    // anything is published.
    EXPECT_FALSE(preview->play("1", "after"));
    EXPECT_FALSE(engine().isDeviceOpen()) << "a refused play touches nothing";
    EXPECT_TRUE(published.empty());

    // Only the exact text "after" means the after lane.
    ASSERT_TRUE(preview->play("1", "AFTER"));
    PreviewTransportSnapshot state = preview->state();
    EXPECT_EQ(state.entryId, "1");
    EXPECT_EQ(state.lane, "before");
    EXPECT_TRUE(state.playing);
    // The before lane plays at unity gain without clipping, whatever gain the entry has applied.
    EXPECT_EQ(engine().getGain(), 1.0f);
    EXPECT_FALSE(engine().getClipToFullScale());
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().entryId, "1");

    // Entry 0 is done, so the after lane loads its file by absolute path at +6 dB with clipping
    // on.
    ASSERT_TRUE(preview->play("0", "after"));
    state = preview->state();
    EXPECT_EQ(state.entryId, "0");
    EXPECT_EQ(state.lane, "after");
    EXPECT_EQ(engine().getGain(), AudioPreviewEngine::gainFromDecibels(6.0));
    EXPECT_TRUE(engine().getClipToFullScale());
    EXPECT_EQ(engine().loadedFile(), std::filesystem::absolute(entries[0].file).string());
}

TEST_F(Controller, WhileBusyOnlyPauseStopAndLaneSwitchingAreAccepted)
{
    ASSERT_TRUE(preview->play("0", "before"));
    busy = true;
    EXPECT_FALSE(preview->play("1", "before"));
    EXPECT_FALSE(preview->seek("0", 0.5));
    EXPECT_EQ(preview->state().entryId, "0");
    EXPECT_TRUE(preview->setLane("0", "after"));
    EXPECT_EQ(preview->state().lane, "after");
    EXPECT_TRUE(preview->pause());
    EXPECT_FALSE(preview->state().playing);
    EXPECT_FALSE(engine().isPlaying());
    // A reset stop clears the entry, returns to the before lane at position 0 and unloads the
    // file, even while busy.
    preview->stop(true);
    const PreviewTransportSnapshot idle = preview->state();
    EXPECT_EQ(idle.entryId, "");
    EXPECT_EQ(idle.lane, "before");
    EXPECT_FALSE(idle.playing);
    EXPECT_EQ(idle.position, 0.0f);
    EXPECT_EQ(engine().loadedFile(), "");
}

TEST_F(Controller, SeekingAnotherEntryWhilePlayingSwitchesToItInTheBeforeLaneAndKeepsPlaying)
{
    ASSERT_TRUE(preview->play("0", "after"));
    // Waits until the after lane is really playing before seeking.
    ASSERT_TRUE(pumpUntilPosition(0.1f));

    // The same entry keeps its lane.
    ASSERT_TRUE(preview->seek("0", 0.2));
    EXPECT_EQ(preview->state().lane, "after");

    // Seeking another entry loads it in the before lane at the sought place, 0.5 here, and
    // playback carries on at unity gain.
    ASSERT_TRUE(preview->seek("1", 0.5));
    const PreviewTransportSnapshot state = preview->state();
    EXPECT_EQ(state.entryId, "1");
    EXPECT_EQ(state.lane, "before");
    EXPECT_TRUE(state.playing);
    EXPECT_NEAR(state.position, 0.5f, 0.01f);
    EXPECT_TRUE(engine().isPlaying());
    EXPECT_EQ(engine().loadedFile(), std::filesystem::absolute(entries[1].file).string());
    EXPECT_EQ(engine().getGain(), 1.0f);
    EXPECT_FALSE(engine().getClipToFullScale());
    ASSERT_TRUE(pumpUntilPosition(0.6f));
    EXPECT_TRUE(preview->state().playing);

    // Seek positions are clamped; an entry whose render is missing is heard before.
    ASSERT_TRUE(preview->seek("1", 7.0));
    // The seek to 7.0 lands at the end, and the seek to -2.0 lands at the start of the file.
    EXPECT_EQ(engine().getPlayheadNormalized(), 1.0f);
    ASSERT_TRUE(preview->seek("1", -2.0));
    EXPECT_EQ(engine().getPlayheadNormalized(), 0.0f);
}

TEST_F(Controller, SwitchingTheLaneChangesTheSoundWithoutMovingThePlayHead)
{
    ASSERT_TRUE(preview->play("0", "before"));
    ASSERT_TRUE(pumpUntilPosition(0.3f));
    // The clock is read before the play head, so the allowance covers all playing between that
    // reading and the lane switch.
    const auto beforeTaken = std::chrono::steady_clock::now();
    const float before = engine().getPlayheadNormalized();
    ASSERT_TRUE(preview->setLane("0", "after"));
    const PreviewTransportSnapshot state = preview->state();
    EXPECT_EQ(state.lane, "after");
    EXPECT_TRUE(state.playing);
    EXPECT_GE(state.position, before);
    EXPECT_LT(state.position, before + mayHavePlayedSince(beforeTaken)) << "the play head must not jump";
    EXPECT_EQ(engine().getGain(), AudioPreviewEngine::gainFromDecibels(6.0));
    EXPECT_TRUE(engine().getClipToFullScale());
    // The head still advances after the switch, which shows the after lane keeps playing.
    ASSERT_TRUE(pumpUntilPosition(state.position + 0.1f));

    // The lane of an entry without its render stays refused; another entry loads from its start.
    EXPECT_FALSE(preview->setLane("1", "after"));
    const auto switched = std::chrono::steady_clock::now();
    ASSERT_TRUE(preview->setLane("1", "before"));
    EXPECT_EQ(preview->state().entryId, "1");
    // Switching to another entry starts it from 0, give or take what played since `switched`.
    EXPECT_LT(preview->state().position, mayHavePlayedSince(switched));
    EXPECT_TRUE(preview->state().playing);
}

TEST_F(Controller, PlayAfterTheEndStartsOverAndPlayAfterAPauseResumes)
{
    ASSERT_TRUE(plays("1", "before"));
    // Entry 1's one-second file plays to its end; the last report then says stopped at exactly
    // 1.0.
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&] { return !published.empty() && !published.back().playing && published.back().position == 1.0f; },
        20s));
    EXPECT_FALSE(engine().isTimerRunning());
    EXPECT_FALSE(engine().isPlaying());

    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(plays("1", "before"));
    // Play after the end starts over from the start instead of staying at 1.0.
    EXPECT_LT(preview->state().position, mayHavePlayedSince(restarted));
    ASSERT_TRUE(pumpUntilPosition(0.3f));
    ASSERT_TRUE(preview->pause());
    const float paused = preview->state().position;
    EXPECT_FALSE(preview->state().playing);
    // 120 ms of pumping must not move a paused head, either in the engine or in the published
    // state.
    MessageLoop::pumpFor(120ms);
    EXPECT_EQ(engine().getPlayheadNormalized(), paused);
    EXPECT_EQ(preview->state().position, paused);

    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(plays("1", "before"));
    // Play after a pause resumes from the paused place rather than from the start.
    EXPECT_GE(preview->state().position, paused);
    EXPECT_LT(preview->state().position, paused + mayHavePlayedSince(resumed));
}

TEST_F(Controller, EngineReportsArriveInALaterTurnAndAStoppedHeadNearTheEndReadsAsTheEnd)
{
    AudioPreviewEngine::Snapshot report;
    report.playing = false;
    report.position = 0.9995f;
    // The report is posted through postToLoop, so the state still shows its initial position 0
    // until the loop runs the task.
    preview->onEngineTransport(report);
    EXPECT_EQ(preview->state().position, 0.0f) << "reports are routed through the message thread";
    MessageLoop::drainPending();
    // A stopped report at 0.9995 is published as the end, 1.0.
    EXPECT_EQ(preview->state().position, 1.0f);
    EXPECT_FALSE(preview->state().playing);

    report.playing = true;
    preview->onEngineTransport(report);
    MessageLoop::drainPending();
    // A playing report at the same place is kept as it is.
    EXPECT_EQ(preview->state().position, 0.9995f);
    EXPECT_TRUE(preview->state().playing);

    report.playing = false;
    report.position = 0.998f;
    preview->onEngineTransport(report);
    MessageLoop::drainPending();
    // A stopped report at 0.998 is kept as it is; the snap to the end does not reach this far.
    EXPECT_EQ(preview->state().position, 0.998f);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().position, 0.998f);
}

TEST_F(Controller, SilentTracksAndUnknownIdsCannotBePreviewed)
{
    // Id "2" is the silent track and "3" is past the three entries; the rest are not the canonical
    // decimal form of an index.
    for (const char* id : {"2", "3", "00", "+0", "0a", ""})
    {
        EXPECT_FALSE(preview->play(id, "before")) << '"' << id << '"';
        EXPECT_FALSE(preview->seek(id, 0.5)) << '"' << id << '"';
        EXPECT_FALSE(preview->setLane(id, "before")) << '"' << id << '"';
    }
    // None of the refused calls loaded a file.
    EXPECT_FALSE(engine().hasSource());
    // A trailing blank still names the entry.
    EXPECT_TRUE(preview->play("0 ", "before"));
}

TEST_F(Controller, StopWithoutResetKeepsTheEntryLaneAndPlace)
{
    ASSERT_TRUE(preview->play("0", "after"));
    ASSERT_TRUE(pumpUntilPosition(0.2f));
    preview->stop(false);
    const PreviewTransportSnapshot state = preview->state();
    EXPECT_EQ(state.entryId, "0");
    EXPECT_EQ(state.lane, "after");
    EXPECT_FALSE(state.playing);
    EXPECT_GE(state.position, 0.2f);
    EXPECT_EQ(published.back().position, state.position);
    EXPECT_NEAR(state.lengthSeconds, 1.0, 1e-9) << "the page shows the play head as a time";
    EXPECT_EQ(published.back().lengthSeconds, state.lengthSeconds);
    EXPECT_TRUE(engine().hasSource());
}

TEST_F(Controller, AStopWhilePlayingPublishesExactlyOneReport)
{
    // Each pass plays entry 0, stops it with or without reset, and counts what is published
    // afterwards.
    for (const bool reset : {true, false})
    {
        SCOPED_TRACE(reset ? "with reset" : "without reset");
        ASSERT_TRUE(preview->play("0", "before"));
        ASSERT_TRUE(pumpUntilPosition(0.2f));
        // Let the engine's timer queue reports that are still in flight when the stop comes.
        engine().notifyTransport();
        // Only reports from the stop onward are counted.
        published.clear();
        preview->stop(reset);
        const PreviewTransportSnapshot stopped = preview->state();
        // Whatever was queued or is reported later must not show another state.
        MessageLoop::pumpFor(150ms);
        // Exactly one report matches the stopped state, even though reports queued before the stop
        // were still pending.
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].entryId, stopped.entryId);
        EXPECT_EQ(published[0].lane, stopped.lane);
        EXPECT_EQ(published[0].position, stopped.position);
        EXPECT_FALSE(published[0].playing);
        if (reset)
        {
            EXPECT_EQ(stopped.entryId, "");
            EXPECT_EQ(stopped.position, 0.0f);
            EXPECT_EQ(stopped.lengthSeconds, 0.0);
            EXPECT_EQ(engine().loadedFile(), "");
        }
        else
        {
            EXPECT_EQ(stopped.entryId, "0");
            EXPECT_GE(stopped.position, 0.2f);
        }
        // A reset stop leaves the controller idle, so the second pass starts as the first did.
        preview->stop(true);
    }
}

TEST_F(Controller, AfterTheEngineIsShutDownPlayAndSeekAreRefused)
{
    ASSERT_TRUE(preview->play("0", "before"));
    preview->stop(true);
    // After shutdown the controller still holds its engine, so hasEngine stays true and pause
    // still answers true, while play, seek and setLane are refused.
    preview->shutdownEngine();
    EXPECT_TRUE(preview->hasEngine());
    EXPECT_FALSE(preview->play("0", "before"));
    EXPECT_FALSE(preview->seek("0", 0.5));
    EXPECT_FALSE(preview->setLane("1", "before"));
    EXPECT_TRUE(preview->pause());
}
