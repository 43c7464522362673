#pragma once

#include "support/AudioFixtures.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

// The sound server the test command starts (a private PulseAudio with a null sink), and what the
// device tests need from it: a sink of their own, so tests running in parallel never hear each
// other, and a recorder on that sink's monitor.

namespace quorvale::testing
{

// Empty when the test environment provides a sound server; otherwise why device tests skip.
std::optional<std::string> soundServerMissing();

// A null sink loaded for one test (float samples, 48 kHz, stereo), named and described by `name`
// so the engine can be pointed at it; unloaded on destruction.
class PrivateSink
{
public:
    PrivateSink();
    ~PrivateSink();
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    bool loaded() const { return moduleIndex >= 0; }
    const std::string& name() const { return sinkName; }

private:
    std::string sinkName;
    int moduleIndex = -1;
};

// Records a sink's monitor with parec into a file: raw float32, 48 kHz, stereo.
class MonitorRecorder
{
public:
    MonitorRecorder(const std::string& sinkName, std::filesystem::path file);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Waits until `seconds` of audio have arrived, so the recorder is surely running.
    bool waitUntilRecording(double seconds, std::chrono::milliseconds limit);
    // Stops the recorder and answers what it recorded, one vector per channel.
    Channels finish();

private:
    std::filesystem::path output;
    pid_t pid = -1;
};

constexpr double recordingRate = 48000.0;

} // namespace quorvale::testing
