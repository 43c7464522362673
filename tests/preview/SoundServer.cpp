/*
 * Supports device tests that run against a sound server. soundServerMissing decides whether they
 * run at all. PrivateSink loads a uniquely named null sink through pactl and unloads it in its
 * destructor. MonitorRecorder spawns parec on that sink's monitor, writing raw stereo floats to a
 * file. A test waits with waitUntilRecording until data arrives, then calls finish to stop parec
 * and split the file into two channels.
 */
#include "SoundServer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvale::testing
{
namespace
{

// Runs the command through the shell and collects its standard output. If the pipe cannot be
// opened, the result is an empty string.
std::string commandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

} // namespace

// Both variables must be set and non-empty; otherwise the message tells why device tests skip.
std::optional<std::string> soundServerMissing()
{
    const char* server = std::getenv("PULSE_SERVER");
    const char* sink = std::getenv("QUORVALE_TEST_SINK");
    if (server == nullptr || *server == '\0' || sink == nullptr || *sink == '\0')
        return std::string("no test sound server: PULSE_SERVER and QUORVALE_TEST_SINK are not set "
                           "(scripts/test starts one; or source scripts/test-services and run "
                           "start_test_services)");
    return std::nullopt;
}

PrivateSink::PrivateSink()
{
    // The process id together with a counter shared by all instances keeps names distinct across
    // parallel test processes and within one.
    static std::atomic<int> counter{0};
    sinkName = "quorvale_preview_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const std::string command =
        "pactl load-module module-null-sink sink_name=" + sinkName +
        " format=float32le rate=48000 channels=2 sink_properties=device.description=" + sinkName +
        " 2>/dev/null";
    const std::string out = commandOutput(command);
    // On success, pactl load-module prints the module index. Any output not starting with a digit
    // leaves moduleIndex at -1, so loaded() is false and the destructor unloads nothing.
    if (!out.empty() && out[0] >= '0' && out[0] <= '9')
        moduleIndex = std::atoi(out.c_str());
}

PrivateSink::~PrivateSink()
{
    if (moduleIndex >= 0)
        commandOutput("pactl unload-module " + std::to_string(moduleIndex) + " 2>/dev/null");
}

MonitorRecorder::MonitorRecorder(const std::string& sinkName, std::filesystem::path file)
    : output(std::move(file))
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // parec's standard output goes into the output file, which is created or truncated. Its errors
    // are discarded.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string device = sinkName + ".monitor";
    std::vector<std::string> args{"parec",        "--latency-msec=10", "-d",   device, "--format=float32le",
                                  "--rate=48000", "--channels=2",      "--raw"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // If the spawn fails, pid stays -1. waitUntilRecording then answers false at once, and finish
    // only reads whatever the file holds.
    if (posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

MonitorRecorder::~MonitorRecorder()
{
    if (pid > 0)
        finish();
}

bool MonitorRecorder::waitUntilRecording(double seconds, std::chrono::milliseconds limit)
{
    // The byte count for the requested stereo float audio. For example, 0.5 s gives 0.5·48000·2·4
    // = 192000 bytes.
    const auto wanted = static_cast<std::uintmax_t>(seconds * recordingRate * 2 * sizeof(float));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid > 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::error_code ec;
        // The error check matters because file_size reports the all-ones value on error, which
        // would pass the size test.
        if (std::filesystem::file_size(output, ec) >= wanted && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Channels MonitorRecorder::finish()
{
    if (pid > 0)
    {
        // parec is stopped and reaped before the file is read, so everything it wrote is already
        // in the file.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    Channels channels(2);
    std::ifstream in(output, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole stereo frames only; any trailing partial frame is ignored.
    const std::size_t frames = bytes.size() / (2 * sizeof(float));
    channels[0].resize(frames);
    channels[1].resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        float pair[2];
        std::memcpy(pair, bytes.data() + i * sizeof pair, sizeof pair);
        channels[0][i] = pair[0];
        channels[1][i] = pair[1];
    }
    return channels;
}

} // namespace quorvale::testing
