// A sound server that dies while the preview plays: playback stops, the device is closed and the
// next play answers false instead of hanging.

#include "ControllerOverEntries.h"
#include "support/ScopedEnvironment.h"
#include "SoundServer.h"
#include "model/MessageLoop.h"
#include "preview/PreviewController.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// The process environment, which the disposable server inherits after the filtering done below.
extern char** environ;

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{

// A sound server of the test's own, so it can be killed without disturbing anyone else.
class DisposableServer
{
public:
    // Builds private runtime and state directories under root, an environment and a command line,
    // then spawns the server. If the spawn fails, pid stays -1, so waitUntilReady answers false at
    // once and kill does nothing.
    explicit DisposableServer(const std::filesystem::path& root)
    {
        const auto runtime = root / "run";
        const auto state = root / "state";
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(state);
        // The address names the socket that the native protocol module below is told to create, so
        // a client given this address reaches only this server.
        address = "unix:" + (runtime / "native").string();

        // No display and no usable session bus: the server must not start a bus through X11 nor
        // compete for the bus name of the shared test server.
        std::vector<std::string> environment{
            "PULSE_RUNTIME_PATH=" + runtime.string(), "PULSE_STATE_PATH=" + state.string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string()};
        // Copies every other variable but drops each PULSE_ variable, DISPLAY and the bus address,
        // so the three entries set above are the only ones of their kind the server sees.
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            if (entry.rfind("PULSE_", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
                entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                environment.push_back(entry);
        }
        // With -n no default configuration is loaded, so the server has only the null sink and the
        // socket loaded here. A negative idle time and disallow-exit keep it running until it is
        // killed.
        std::vector<std::string> args{
            "pulseaudio",
            "--daemonize=no",
            "-n",
            "--exit-idle-time=-1",
            "--system=false",
            "--use-pid-file=no",
            "--disallow-exit",
            "--load=module-null-sink sink_name=doomed format=float32le rate=48000 channels=2",
            "--load=module-native-protocol-unix socket=" + (runtime / "native").string() +
                " auth-anonymous=1",
            "--log-target=file:" + (root / "pulse.log").string()};
        // argv and envp point into the strings of args and environment, which stay alive until
        // posix_spawnp returns.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
    }

    ~DisposableServer() { kill(); }

    bool waitUntilReady()
    {
        const std::string probe = "pactl --server=" + address + " info >/dev/null 2>&1";
        // Probes with pactl info up to 100 times, 100 ms apart, so it gives up after roughly ten
        // seconds.
        for (int i = 0; pid > 0 && i < 100; ++i)
        {
            if (std::system(probe.c_str()) == 0)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // SIGKILL gives the server no chance to say goodbye to its clients, which is the loss under
    // test. waitpid reaps the child, and resetting pid makes the destructor's second call do
    // nothing.
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    std::string address;

private:
    pid_t pid = -1;
};

} // namespace

TEST(ServerLoss, AServerDyingMidPlaybackStopsThePreviewAndClosesTheDevice)
{
    if (auto missing = soundServerMissing())
        GTEST_SKIP() << *missing;
    TempDir dir;
    DisposableServer server(dir / "server");
    ASSERT_TRUE(server.waitUntilReady()) << "could not start a sound server of the test's own";
    // Set only once the server answers, so the controller's engine connects to this server and not
    // to the shared one. The old value is restored when the test ends.
    ScopedEnvironment address("PULSE_SERVER", server.address);

    std::vector<FileEntry> entries(1);
    entries[0].file = dir / "long.wav";
    entries[0].status = EntryStatus::done;
    // Twenty seconds of tone keeps playback well inside the file when the server dies, so the
    // normalized stop position must lie strictly between 0 and 1.
    writeAudio(entries[0].file, sine(2, 48000, 20.0, 440.0, 0.2), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    AudioPreviewEngine::Options options;
    options.allowAlsaFallback = false;
    std::vector<PreviewTransportSnapshot> published;
    PreviewController controller(
        findIn(entries), [] { return false; }, postToLoop, options);
    controller.setOnTransportChanged([&](const PreviewTransportSnapshot& s) { published.push_back(s); });

    ASSERT_TRUE(controller.play("0", "before"));
    // Position 0.01 of 20 s is 0.2 s, so sound is really flowing before the kill.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return controller.state().position > 0.01f; }, 30s));

    server.kill();
    AudioPreviewEngine& engine = *controller.audioEngine();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !engine.isDeviceOpen(); }, 10s))
        << "the lost server was not noticed";
    // Runs callbacks still queued through postToLoop, so the last published snapshot reflects the
    // stop.
    MessageLoop::drainPending();
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_FALSE(engine.isTimerRunning());
    ASSERT_FALSE(published.empty());
    EXPECT_FALSE(published.back().playing);
    const float stoppedAt = published.back().position;
    EXPECT_GT(stoppedAt, 0.0f);
    EXPECT_LT(stoppedAt, 1.0f);

    // Once the device is gone, play and seek are refused. The play head must stay at exactly the
    // stopped position.
    EXPECT_FALSE(controller.play("0", "before"));
    EXPECT_FALSE(controller.seek("0", 0.5));
    EXPECT_EQ(engine.getPlayheadNormalized(), stoppedAt) << "a refused request leaves the play head alone";
}
