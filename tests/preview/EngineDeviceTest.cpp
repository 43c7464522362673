// The engine on a real sound server: what reaches the sink is recorded from its monitor and
// measured.

#include "EngineOnServer.h"
#include "SignalMeasures.h"

#include <cmath>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{

// Fixture that owns one engine on the test's private sink and keeps every transport snapshot the
// engine reports.
class Engine : public OnSoundServer
{
protected:
    void SetUp() override
    {
        OnSoundServer::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        engine = std::make_unique<AudioPreviewEngine>(deviceOptions());
        engine->setOnTransport([this](const AudioPreviewEngine::Snapshot& s) { snapshots.push_back(s); });
    }

    void TearDown() override
    {
        engine.reset(); // before the sink goes
        sink.reset();
    }

    // Plays the file from its start to its end with the gain stage set, recording the sink.
    Channels playAndRecord(const std::filesystem::path& file, double gainDb, bool clip)
    {
        // The recorder runs before the file is prepared, so the first samples played reach the
        // recording.
        MonitorRecorder recorder(sink->name(), dir / "recording.raw");
        EXPECT_TRUE(recorder.waitUntilRecording(0.2, 10s)) << "the recorder did not start";
        EXPECT_TRUE(engine->prepare(file, gainDb, clip));
        // A head left at the end by an earlier call would play nothing, so each recording starts
        // from 0.
        engine->seekNormalized(0.0f);
        engine->start();
        // With the timer running the engine reports its transport; the wait ends once playback has
        // stopped and gives up after 30 s.
        engine->startTimer();
        EXPECT_TRUE(MessageLoop::pumpUntil([&] { return !engine->isPlaying(); }, 30s));
        MessageLoop::pumpFor(500ms); // what the device and the sink still hold reaches the monitor
        return recorder.finish();
    }

    std::unique_ptr<AudioPreviewEngine> engine;
    std::vector<AudioPreviewEngine::Snapshot> snapshots;
};

double sineLevelDb(double amplitude)
{
    // Gives the RMS level of a sine in dBFS. Its RMS is amplitude/√2, so an amplitude of 0.25
    // gives about 0.177, or -15.05 dB.
    return 20.0 * std::log10(amplitude / std::sqrt(2.0));
}

} // namespace

TEST_F(Engine, BeforeReproducesTheSourceLevelAndAfterAddsTheGain)
{
    const double amplitude = 0.25;
    const auto file = write("tone.wav", sine(2, 48000, 1.0, 1000.0, amplitude), 48000);
    struct Case
    {
        double gainDb;
        bool clip;
    };
    // At +6 dB the 0.25 sine peaks at about 0.5, below full scale, so clipping must not alter the
    // level; the -9.5 dB case checks a cut.
    for (const Case c : {Case{0.0, false}, Case{6.0, true}, Case{-9.5, true}})
    {
        const Channels recording = playAndRecord(file, c.gainDb, c.clip);
        // The level is measured over the middle of the recorded signal, away from its onset and
        // tail.
        const Region region = middleOf(activeRegion(recording[0], 0.01f), 0.8);
        ASSERT_GT(region.size(), 24000u) << c.gainDb << " dB: too little was recorded";
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(medianWindowRmsDb(recording[static_cast<std::size_t>(channel)], region, 960),
                        sineLevelDb(amplitude) + c.gainDb, 0.05)
                << c.gainDb << " dB, channel " << channel;
    }
    // The device runs at the 48 kHz of these files.
    EXPECT_EQ(engine->deviceSampleRate(), 48000.0);
}

TEST_F(Engine, ClippingHoldsAFullScaleSinePlus12DbAtFullScaleAndWithoutItSamplesPassBeyond)
{
    const auto file = write("full.wav", sine(2, 48000, 0.6, 500.0, 1.0), 48000);

    // A full-scale sine at +12 dB peaks near 3.98. When clipped, every sample where |sin| is above
    // 1/3.98 ≈ 0.25 sits at 1.0, which is about 84% of each period.
    const Channels clipped = playAndRecord(file, 12.0, true);
    const Region clippedRegion = activeRegion(clipped[0], 0.01f);
    ASSERT_GT(clippedRegion.size(), 12000u);
    EXPECT_LE(peakMagnitude(clipped[0], clippedRegion), 1.0f);
    EXPECT_LE(peakMagnitude(clipped[1], clippedRegion), 1.0f);
    // Samples at full scale are counted over the whole recording, silence included, and compared
    // with half of the active region.
    std::size_t atFullScale = 0;
    for (float s : clipped[0])
        atFullScale += std::fabs(s) == 1.0f ? 1 : 0;
    EXPECT_GT(atFullScale, clippedRegion.size() / 2)
        << "a +12 dB sine clipped must sit at full scale most of the time";

    const Channels unclipped = playAndRecord(file, 12.0, false);
    const Region region = activeRegion(unclipped[0], 0.01f);
    // Without clipping, the peak reaches the full +12 dB gain, about 3.98.
    EXPECT_NEAR(peakMagnitude(unclipped[0], region), AudioPreviewEngine::gainFromDecibels(12.0), 0.01);
}

TEST_F(Engine, AFileAt44100HzPlaysAtItsPitchOnThe48kHzDevice)
{
    // The 1000 Hz tone at 44.1 kHz must come out at 1000 Hz within 2 Hz, and its level must still
    // match the 0.5 amplitude.
    const auto file = write("cd.wav", sine(2, 44100, 1.0, 1000.0, 0.5), 44100);
    const Channels recording = playAndRecord(file, 0.0, false);
    const Region region = middleOf(activeRegion(recording[0], 0.05f), 0.8);
    ASSERT_GT(region.size(), 24000u);
    // Played without conversion it would sound at 1088 Hz.
    EXPECT_NEAR(medianFrequency(recording[0], region, recordingRate, 4800), 1000.0, 2.0);
    EXPECT_NEAR(medianFrequency(recording[1], region, recordingRate, 4800), 1000.0, 2.0);
    EXPECT_NEAR(medianWindowRmsDb(recording[0], region, 960), sineLevelDb(0.5), 0.1);
}

TEST_F(Engine, AMonoFilePlaysOnBothChannels)
{
    // The file has one channel; the engine must send it to both outputs identically.
    const auto file = write("mono.wav", sine(1, 48000, 1.0, 700.0, 0.3), 48000);
    const Channels recording = playAndRecord(file, 0.0, false);
    const Region region = middleOf(activeRegion(recording[0], 0.01f), 0.8);
    ASSERT_GT(region.size(), 24000u);
    EXPECT_NEAR(medianWindowRmsDb(recording[0], region, 960), sineLevelDb(0.3), 0.05);
    EXPECT_NEAR(medianWindowRmsDb(recording[1], region, 960), sineLevelDb(0.3), 0.05);
    EXPECT_EQ(recording[0], recording[1]);
}

TEST_F(Engine, PlaybackReachingTheEndStopsThereAndStopsTheTimer)
{
    const auto file = write("short.wav", sine(2, 48000, 0.5, 440.0, 0.2), 48000);
    // The file is half a second at 48 kHz, and the timer is left to stop itself.
    ASSERT_TRUE(engine->prepare(file, 0.0, false));
    engine->start();
    engine->startTimer();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !engine->isTimerRunning(); }, 20s));

    EXPECT_FALSE(engine->isPlaying());
    // The head stays at the end, 1.0, instead of returning to 0.
    EXPECT_EQ(engine->getPlayheadNormalized(), 1.0f);
    ASSERT_FALSE(snapshots.empty());
    EXPECT_FALSE(snapshots.back().playing);
    EXPECT_EQ(snapshots.back().position, 1.0f);
    EXPECT_EQ(snapshots.back().filePath, std::filesystem::absolute(file).string());
    EXPECT_DOUBLE_EQ(snapshots.back().lengthSeconds, 0.5);
    // While it played, the timer reported a position moving forward.
    int moving = 0;
    for (std::size_t i = 1; i < snapshots.size(); ++i)
        moving += snapshots[i].playing && snapshots[i].position > snapshots[i - 1].position ? 1 : 0;
    // At least three reports in which playback moved forward show that the timer reported while
    // playing.
    EXPECT_GE(moving, 3);
}

TEST_F(Engine, SeeksBelowZeroAndAboveOneLandAtTheStartAndTheEnd)
{
    const auto file = write("tone.wav", sine(2, 48000, 1.0, 440.0, 0.2), 48000);
    // Before any file is loaded, the head reads 0.
    EXPECT_EQ(engine->getPlayheadNormalized(), 0.0f);
    ASSERT_TRUE(engine->prepare(file, 0.0, false));
    engine->seekNormalized(0.25f);
    EXPECT_EQ(engine->getPlayheadNormalized(), 0.25f);
    // On the one-second file, 0.25 of the length is 0.25 s.
    EXPECT_DOUBLE_EQ(engine->getPositionSeconds(), 0.25);
    engine->seekNormalized(-0.5f);
    EXPECT_EQ(engine->getPlayheadNormalized(), 0.0f);
    // Each seek also reports, so the last snapshot carries the clamped place.
    EXPECT_EQ(snapshots.back().position, 0.0f);
    engine->seekNormalized(1.7f);
    EXPECT_EQ(engine->getPlayheadNormalized(), 1.0f);
    EXPECT_EQ(snapshots.back().position, 1.0f);
    EXPECT_TRUE(engine->isAtEnd());
}

TEST_F(Engine, PreparingAnotherFileWhilePlayingPlaysItFromItsStart)
{
    const auto first = write("first.wav", sine(2, 48000, 2.0, 440.0, 0.2), 48000);
    const auto second = write("second.wav", sine(2, 48000, 2.0, 660.0, 0.2), 48000);
    ASSERT_TRUE(engine->prepare(first, 0.0, false));
    engine->start();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return engine->getPlayheadNormalized() >= 0.3f; }, 20s));

    // Calling prepare on another file while playing switches to it without stopping, restarts from
    // its start, and takes the new gain and clipping.
    ASSERT_TRUE(engine->prepare(second, -6.0, true));
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(engine->loadedFile(), std::filesystem::absolute(second).string());
    EXPECT_LT(engine->getPlayheadNormalized(), 0.1f);
    EXPECT_EQ(engine->getGain(), AudioPreviewEngine::gainFromDecibels(-6.0));
    EXPECT_TRUE(engine->getClipToFullScale());
    // The new file is really playing: its head moves past 0.05.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return engine->getPlayheadNormalized() > 0.05f; }, 20s));
}

TEST_F(Engine, TheSameFileKeepsItsPlaceWhileANameDifferingOnlyInCaseIsAnotherFile)
{
    const auto lower = write("take.wav", sine(2, 48000, 2.0, 440.0, 0.2), 48000);
    const auto upper = write("Take.wav", sine(2, 48000, 2.0, 880.0, 0.2), 48000);
    ASSERT_TRUE(engine->prepare(lower, 0.0, false));
    engine->start();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return engine->getPlayheadNormalized() >= 0.2f; }, 20s));

    const float before = engine->getPlayheadNormalized();
    // The same file under another spelling of its path keeps playing from where it was.
    ASSERT_TRUE(engine->loadFile(dir.path() / "." / "take.wav"));
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_GE(engine->getPlayheadNormalized(), before);

    // Calling loadFile on a different file, here one differing only in case, stops playback and
    // puts the head at 0, unlike prepare in the test above.
    ASSERT_TRUE(engine->loadFile(upper));
    EXPECT_EQ(engine->loadedFile(), std::filesystem::absolute(upper).string());
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->getPlayheadNormalized(), 0.0f);
}

TEST_F(Engine, FilesThatCannotBePlayedAreRefusedAndUnloadThePreviousOne)
{
    const auto good = write("good.wav", sine(2, 48000, 1.0, 440.0, 0.2), 48000);
    writeFile(dir / "notaudio.wav", "this is not audio");
    ASSERT_TRUE(engine->prepare(good, 0.0, false));

    // A missing file, a directory and an empty path are refused, and the good file stays loaded.
    EXPECT_FALSE(engine->loadFile(dir / "missing.wav"));
    EXPECT_FALSE(engine->loadFile(dir.path()));
    EXPECT_FALSE(engine->loadFile(""));
    EXPECT_TRUE(engine->hasSource()) << "a path that is not a file leaves the loaded file alone";

    // A file that exists but cannot be decoded is refused and also unloads the good file.
    EXPECT_FALSE(engine->prepare(dir / "notaudio.wav", 0.0, false));
    EXPECT_FALSE(engine->hasSource());
    EXPECT_EQ(engine->loadedFile(), "");
    std::error_code ec;
    // 17 is the length of the text written above.
    EXPECT_EQ(std::filesystem::file_size(dir / "notaudio.wav", ec), 17u) << "the file is left as it was";
}

TEST_F(Engine, AfterShutdownNothingPlaysAndNothingIsReported)
{
    const auto file = write("tone.wav", sine(2, 48000, 1.0, 440.0, 0.2), 48000);
    ASSERT_TRUE(engine->prepare(file, 0.0, false));
    engine->start();
    engine->startTimer();
    // Shuts down while playing with the timer running.
    engine->shutdown();
    const std::size_t reported = snapshots.size();

    EXPECT_TRUE(engine->isShutDown());
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(engine->isDeviceOpen());
    EXPECT_FALSE(engine->isTimerRunning());
    EXPECT_FALSE(engine->prepare(file, 0.0, false));
    EXPECT_FALSE(engine->openDevice());
    // A report asked for after shutdown is not delivered, even after 150 ms of pumping.
    engine->notifyTransport();
    MessageLoop::pumpFor(150ms);
    EXPECT_EQ(snapshots.size(), reported);
}
