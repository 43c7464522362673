#pragma once

#include "preview/AudioSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvale::preview
{

// The audio output: the system's default output device (or a named one) with two channels, opened
// through the sound server's API first and ALSA directly as the fallback. While open, the device's
// own thread pulls blocks from the source continuously (silence when the transport is stopped).
class AudioOutputDevice
{
public:
    struct Options
    {
        std::string deviceName;        // as the audio API names it; empty: the default output
        bool allowAlsaFallback = true; // try ALSA when the sound server cannot be reached
    };

    // Message thread. Opens nothing.
    AudioOutputDevice(AudioSource& source, Options options);
    // Message thread: closes the device.
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    // Message thread: opens the device, prepares the source and starts pulling. Answers false (with
    // lastError) when no device can be opened; never throws.
    bool open();
    // Message thread: stops pulling and closes the device. Harmless when closed.
    void close();
    // Message thread.
    bool isOpen() const;
    // Any thread: the device failed since it was opened (the sound server went away, the card was
    // removed); it has stopped pulling and must be closed and opened again.
    bool hasFailed() const;
    // Message thread: the open stream's rate and block size, 0 when closed.
    double sampleRate() const;
    int blockFrames() const;
    // Message thread: why the last open failed.
    const std::string& lastError() const;
    // Any thread: blocks pulled since the last open.
    std::uint64_t blocksPulled() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace quorvale::preview
