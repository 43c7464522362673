/*
 * Runs the built program as a child process. It is copied into a temporary folder with a zipped
 * page and settings beside it, and started with its configuration folder pointed there. One test
 * closes it with SIGTERM mid-export and expects a prompt exit 0, no ".part-" files and only whole
 * outputs. Another starts it twice and expects two independent processes, and two more run it
 * without a display. Children started by launch are not reaped automatically, so each test
 * collects their status with waitpid.
 */
#include "HostTestSupport.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <thread>

// This is the LeakSanitizer suppressions text supplied by this test binary; it is written out for
// the child.
extern "C" const char* __lsan_default_suppressions();

namespace quorvale::testing
{
namespace
{
namespace fs = std::filesystem;

// The started program is a sanitizer build in sanitizer runs: it gets the same library leak
// suppressions as this test (DesktopLibrarySuppressions.cpp), through a file in `dir`.
gchar** withLeakSuppressions(gchar** env, const fs::path& dir)
{
    const fs::path file = dir / "leak-suppressions.txt";
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the spawn.
    std::ofstream(file) << __lsan_default_suppressions();
    // g_environ_setenv returns the updated array, which the caller must keep in place of the old
    // one.
    return g_environ_setenv(env, "LSAN_OPTIONS", ("suppressions=" + file.string()).c_str(), TRUE);
}

using Clock = std::chrono::steady_clock;

// The null-terminated argument vector that spawning takes, pointing into `argv`.
std::vector<char*> argvPointers(std::vector<std::string>& argv)
{
    // The pointers point into `argv`'s strings, so `argv` must outlive the vector and stay
    // unchanged.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    // The spawn functions expect the vector to end with a null entry.
    args.push_back(nullptr);
    return args;
}

// Starts the program from `dir` with its settings there; `extraEnvironment` holds NAME=value pairs.
GPid launch(const TempDir& dir, const fs::path& program, std::vector<std::string> arguments,
            const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {})
{
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args = argvPointers(argv);
    gchar** env = g_get_environ();
    // The program reads its configuration from the temporary folder, where the tests write
    // Quorvale/Quorvale.settings.
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);
    // NO_AT_BRIDGE=1 keeps GTK from connecting to the accessibility bus.
    env = g_environ_setenv(env, "NO_AT_BRIDGE", "1", TRUE);
    for (const auto& [name, value] : extraEnvironment)
        env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    // This is added last, so it replaces any LSAN_OPTIONS passed in `extraEnvironment`.
    env = withLeakSuppressions(env, dir.path());
    GPid pid = 0;
    GError* error = nullptr;
    // Without automatic reaping, waitpid can read the exit status. If the spawn fails, pid stays
    // 0, which callers reject.
    if (!g_spawn_async(nullptr, args.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
    {
        ADD_FAILURE() << (error != nullptr ? error->message : "cannot start the program");
        g_clear_error(&error);
    }
    // The child has its own environment after the spawn, so the array can be freed.
    g_strfreev(env);
    return pid;
}

// Drives the real program the way a user would: once the files given on the command line are
// analysed it renders the preview, then exports.
const char* kDriverScript = R"(
  var previewAsked = false, exportAsked = false;
  q.addEventListener('appStateChanged', function (s) {
    if (s.entriesOmitted || s.busy) return;
    var entries = s.entries || [];
    if (!entries.length) return;
    var measured = entries.every(function (e) { return e.status === 'analyzed' || e.status === 'warning'; });
    if (measured && !s.batchPreviewed && !previewAsked) { previewAsked = true; q.callNative('previewProcess'); }
    if (s.exportReady && !exportAsked) { exportAsked = true; q.callNative('exportAll'); }
  });
)";

// Walk errors end the search quietly, and whatever was found so far is returned.
std::vector<fs::path> filesMatching(const fs::path& root, const std::function<bool(const fs::path&)>& match)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && match(it->path()))
            found.push_back(it->path());
    return found;
}

bool isPartial(const fs::path& file)
{
    return file.filename().string().find(".part-") != std::string::npos;
}

TEST(QuitDuringExport, ClosingTheProgramMidExportEndsItPromptlyAndLeavesNoPartialFile)
{
    if (!displayAvailable())
        GTEST_SKIP() << "no display";
    TempDir dir;
    // The program finds its page beside itself, so it runs from a folder of its own here.
    const auto program = dir / "bin/quorvale";
    fs::create_directories(program.parent_path());
    // The copy runs from a folder of its own so that the archive placed beside it is the page it
    // loads.
    fs::copy_file(QUORVALE_APP_BINARY, program);
    writeZip(dir / "bin/ui-prototype.zip", fixturePageFiles(kDriverScript));
    writeSettings(dir / "config/Quorvale/Quorvale.settings", UiTheme::light, UiLanguage::english);

    const auto input = dir / "input";
    fs::create_directories(input);
    // Eight stereo, 24-bit, 60-second files at 48 kHz make the export long enough to catch while
    // it writes; each has its own noise seed.
    constexpr int kFiles = 8;
    constexpr double kSeconds = 60.0;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i)
    {
        const auto file = input / ("take-" + std::to_string(i) + ".wav");
        writeAudio(file, noise(2, 48000.0, kSeconds, 0.2, static_cast<std::uint32_t>(i + 1)), 48000.0,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        files.push_back(file.string());
    }

    const GPid pid = launch(dir, program, files, {{"QUORVALE_TEST_MODE", "1"}});
    ASSERT_GT(pid, 0);

    int status = 0;
    auto exited = [&]
    {
        // WNOHANG makes this a non-blocking poll. A match reaps the child and fills `status`.
        return waitpid(pid, &status, WNOHANG) == pid;
    };
    // Wait until the export is writing (a partial file exists), then close the program.
    bool writing = false;
    bool gone = false;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!writing && Clock::now() < deadline)
    {
        if ((gone = exited()))
            break;
        writing = !filesMatching(dir.path(), isPartial).empty();
        // Polling every 2 ms keeps the chance of missing the brief partial-file stage small.
        if (!writing)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(gone) << "the program ended by itself";
    if (!writing)
    {
        // The forced kill and blocking wait leave no stray process behind a failure.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the export never started writing";
    }
    const auto closedAt = Clock::now();
    // SIGTERM plays the user's close request.
    kill(pid, SIGTERM);
    while (!(gone = exited()) && Clock::now() - closedAt < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!gone)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end within 15 s of being closed";
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closedAt);
    std::cout << "[          ] closed mid-export; the program ended after " << took.count() << " ms\n";
    // The hard limit is 15 s so the test never hangs, but anything over 5 s still fails.
    EXPECT_LT(took, std::chrono::seconds(5));
    // WTERMSIG is only meaningful in the message when the child was killed by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Comparing against an empty vector makes a failure print the leftover partial files.
    EXPECT_EQ(filesMatching(dir.path(), isPartial), std::vector<fs::path>{});
    // Whatever was written before the close is whole; the sources are untouched.
    const auto audio = filesMatching(dir.path(), [](const fs::path& f) { return f.extension() == ".wav"; });
    int outputs = 0;
    for (const auto& file : audio)
    {
        // Sources are told apart by their folder; every other .wav under `dir` is an output.
        const bool isSource = file.parent_path() == input;
        outputs += isSource ? 0 : 1;
        double rate = 0;
        const auto samples = readAudio(file, &rate);
        ASSERT_EQ(samples.size(), 2u) << file;
        // A whole output has the full 60 × 48000 = 2,880,000 frames in each of its two channels.
        EXPECT_EQ(samples[0].size(), static_cast<std::size_t>(kSeconds * 48000.0)) << file;
    }
    std::cout << "[          ] " << outputs << " of " << kFiles
              << " outputs were finished before the close\n";
    // At least one output must be unfinished, which proves the close really came mid-export.
    EXPECT_LT(outputs, kFiles);
}

// Waits up to `limit` for the process to end; answers its wait status, or -1 if it is still running.
int waitForExit(GPid pid, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    int status = 0;
    // A status of -1 tells the caller the process was still running when `limit` passed.
    while (Clock::now() < until)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(SecondLaunch, StartsASecondIndependentProcessWithItsOwnWindow)
{
    if (!displayAvailable())
        GTEST_SKIP() << "no display";
    TempDir dir;
    const auto program = dir / "bin/quorvale";
    fs::create_directories(program.parent_path());
    fs::copy_file(QUORVALE_APP_BINARY, program);
    writeZip(dir / "bin/ui-prototype.zip", fixturePageFiles());
    writeSettings(dir / "config/Quorvale/Quorvale.settings", UiTheme::light, UiLanguage::english);

    const GPid first = launch(dir, program, {});
    ASSERT_GT(first, 0);
    // The pause lets the first process start up before the second is launched.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const GPid second = launch(dir, program, {});
    ASSERT_GT(second, 0);
    // A second launch is not handed over to the first one: both keep running.
    EXPECT_EQ(waitForExit(first, std::chrono::seconds(3)), -1);
    EXPECT_EQ(waitForExit(second, std::chrono::milliseconds(10)), -1);
    for (const GPid pid : {first, second})
    {
        kill(pid, SIGTERM);
        int status = waitForExit(pid, std::chrono::seconds(10));
        if (status == -1)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "a window did not close";
            // The remaining process is still closed after one fails.
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to completion with the named variables removed from its environment, capturing
// stdout and stderr. If the spawn fails, status stays -1.
Outcome runToEnd(std::vector<std::string> argv, const std::vector<std::string>& unset)
{
    std::vector<char*> args = argvPointers(argv);
    gchar** env = g_get_environ();
    for (const auto& name : unset)
        env = g_environ_unsetenv(env, name.c_str());
    Outcome outcome;
    gchar* out = nullptr;
    gchar* err = nullptr;
    GError* error = nullptr;
    if (g_spawn_sync(nullptr, args.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                     &outcome.status, &error))
    {
        outcome.out = out != nullptr ? out : "";
        outcome.err = err != nullptr ? err : "";
    }
    else
        ADD_FAILURE() << (error != nullptr ? error->message : "cannot run the program");
    // Cleanup runs on both paths; g_free and g_clear_error accept null.
    g_clear_error(&error);
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return outcome;
}

TEST(ProgramStart, WithoutADisplayItSaysSoAndFails)
{
    // Both variables are removed so that neither an X11 nor a Wayland display can be found.
    const auto outcome = runToEnd({QUORVALE_APP_BINARY}, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_NE(WEXITSTATUS(outcome.status), 0);
    EXPECT_NE(outcome.err.find("quorvale: cannot open a display"), std::string::npos) << outcome.err;
}

TEST(ProgramStart, VersionPrintsTheApplicationVersionWithoutADisplay)
{
    // The version must print and exit 0 even though no display is available.
    const auto outcome = runToEnd({QUORVALE_APP_BINARY, "--version"}, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    EXPECT_EQ(outcome.out, "quorvale 0.8.3\n");
}

} // namespace
} // namespace quorvale::testing
