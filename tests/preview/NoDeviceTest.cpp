// Without a reachable sound server there is no device: everything answers false, nothing hangs.

#include "ControllerOverEntries.h"
#include "support/ScopedEnvironment.h"
#include "model/MessageLoop.h"
#include "preview/PreviewController.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{

// A PulseAudio server address on a socket path that does not exist, so every connection attempt
// fails.
constexpr const char* noServer = "unix:/nonexistent/quorvale-no-sound-server";

// Checks the engine alone and then a controller over one done entry, both built with `options`,
// against a device that cannot open.
void expectNothingPlays(AudioPreviewEngine::Options options)
{
    TempDir dir;
    const auto file = dir / "tone.wav";
    writeAudio(file, sine(2, 48000, 0.5, 440.0, 0.2), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    AudioPreviewEngine engine(options);
    std::vector<AudioPreviewEngine::Snapshot> reports;
    engine.setOnTransport([&](const AudioPreviewEngine::Snapshot& s) { reports.push_back(s); });
    EXPECT_FALSE(engine.openDevice());
    EXPECT_FALSE(engine.isDeviceOpen());
    EXPECT_FALSE(engine.prepare(file, 0.0, false));
    EXPECT_FALSE(engine.hasSource()) << "nothing is loaded without a device";
    EXPECT_FALSE(engine.prepare(file, 0.0, false)) << "the next attempt tries again and fails again";
    engine.seekNormalized(0.5f);
    // A seek with nothing loaded leaves the head at 0.
    EXPECT_EQ(engine.getPlayheadNormalized(), 0.0f);
    EXPECT_FALSE(engine.isPlaying());

    std::vector<FileEntry> entries(1);
    entries[0].file = file;
    entries[0].status = EntryStatus::done;
    entries[0].appliedGainDb = 3.0;
    PreviewController controller(
        findIn(entries), [] { return false; }, postToLoop, options);
    EXPECT_FALSE(controller.play("0", "before"));
    EXPECT_FALSE(controller.play("0", "after"));
    EXPECT_FALSE(controller.seek("0", 0.5));
    EXPECT_FALSE(controller.setLane("0", "after"));
    EXPECT_TRUE(controller.pause()) << "pause answers whether an engine exists";
    controller.stop(true);
    // Runs whatever the stop posted before the state is read.
    MessageLoop::drainPending();
    const PreviewTransportSnapshot state = controller.state();
    EXPECT_EQ(state.entryId, "");
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.position, 0.0f);
}

bool machineHasSoundCards()
{
    // The first line of this file reads "no soundcards" when ALSA has none; a missing or empty
    // file also counts as no cards.
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    return cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos;
}

} // namespace

TEST(NoDevice, WithoutASoundServerEveryOperationAnswersFalse)
{
    // Points the PulseAudio client at the unreachable server for the life of `server`.
    ScopedEnvironment server("PULSE_SERVER", noServer);
    AudioPreviewEngine::Options options;
    options.allowAlsaFallback = false;
    expectNothingPlays(options);
}

TEST(NoDevice, TheAlsaFallbackFindsNothingOnAMachineWithoutCards)
{
    if (machineHasSoundCards())
        GTEST_SKIP() << "this machine has sound cards, so the ALSA fallback may open one";
    ScopedEnvironment server("PULSE_SERVER", noServer);
    // Uses default options, so allowAlsaFallback is left at its default rather than turned off.
    expectNothingPlays({});
}

// Neither the constructor nor shutdown opens the device, and after shutdown openDevice stays
// refused.
TEST(NoDevice, ConstructingAndShuttingDownNeverTouchesTheDevice)
{
    ScopedEnvironment server("PULSE_SERVER", noServer);
    AudioPreviewEngine engine;
    EXPECT_FALSE(engine.isDeviceOpen());
    engine.shutdown();
    EXPECT_FALSE(engine.openDevice());
}
