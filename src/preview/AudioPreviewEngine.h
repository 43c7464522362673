#pragma once

#include "audio/AudioFileReader.h"
#include "model/MessageLoop.h"
#include "preview/AudioOutputDevice.h"
#include "preview/GainAudioSource.h"
#include "preview/PreviewTransport.h"

#include <filesystem>
#include <functional>
#include <string>

namespace quorvale
{

// Plays one audio file at a time on the audio output so an entry can be auditioned before and
// after its planned gain: read ahead and converted to the device rate, multiplied by a linear gain
// and, when asked, clamped to full scale. The device is opened on first use. Transport changes are
// reported as snapshots.
//
// Only the gain stage and the transport's block pull run on the device's thread; the read-ahead
// has a thread of its own; everything here is called on the message thread.
class AudioPreviewEngine
{
public:
    using GainAudioSource = quorvale::GainAudioSource;
    using Options = preview::AudioOutputDevice::Options;

    struct Snapshot
    {
        std::string filePath; // the loaded file, empty when none
        bool playing = false;
        float position = 0.0f;      // fraction of the length, 0…1
        double lengthSeconds = 0.0; // 0 while the device rate is unknown
    };

    static constexpr int timerIntervalMs = 40;

    // Message thread. Opens nothing.
    AudioPreviewEngine();
    explicit AudioPreviewEngine(Options options);
    // Message thread: runs shutdown.
    ~AudioPreviewEngine();
    AudioPreviewEngine(const AudioPreviewEngine&) = delete;
    AudioPreviewEngine& operator=(const AudioPreviewEngine&) = delete;

    // Any thread: a gain in dB as the gain stage's factor, 10^(g × 0.05); 0 at -100 dB or below.
    static float gainFromDecibels(double gainDb);

    // Message thread: opens the output device unless it is open; answers whether it is open. A
    // device that failed meanwhile is closed and opened again.
    bool openDevice();
    // Message thread.
    bool isDeviceOpen() const { return deviceOpen; }
    // Message thread: why the device last failed to open, empty after an open that worked.
    const std::string& deviceError() const { return device.lastError(); }
    // Message thread: the rate the device plays at, 0 before it was first opened.
    double deviceSampleRate() const;

    // Message thread: loads the file, stopped at its start; the same file (same full path) keeps
    // its position and play state. False for a missing file, a folder or a file no reader opens;
    // after a failed reader creation no file is loaded.
    bool loadFile(const std::filesystem::path& file);
    // Message thread: opens the device if needed, loads the file and sets the gain stage. A newly
    // loaded file keeps playing from its start when the previous one was playing. False after
    // shutdown or without a device.
    bool prepare(const std::filesystem::path& file, double gainDb, bool clipToFullScale);
    // Message thread: the full path loaded, empty when none.
    const std::string& loadedFile() const { return loaded; }
    // Message thread: `file` (by its exact full path) is the loaded file.
    bool isLoaded(const std::filesystem::path& file) const;
    // Message thread.
    bool hasSource() const { return transport.hasSource(); }
    // Message thread: stops and drops the loaded file.
    void unloadFile();

    // Any thread: the gain stage (the device's thread reads both once per block).
    void setGainDecibels(double gainDb);
    void setGain(float linear) { gainSource.setGain(linear); }
    float getGain() const { return gainSource.getGain(); }
    void setClipToFullScale(bool clip) { gainSource.setClipToFullScale(clip); }
    bool getClipToFullScale() const { return gainSource.getClipToFullScale(); }

    // Message thread: starts playing the loaded file where the play head is (reports the change).
    void start();
    // Message thread: stops, keeping the position (reports the change when it was playing).
    void stop();
    // Message thread: started and the end not yet reached.
    bool isPlaying() const { return transport.isPlaying(); }
    // Message thread: seconds of the file as the device plays it; 0 while no file is loaded or the
    // device rate is unknown.
    double getPositionSeconds() const;
    double getLengthSeconds() const;
    void setPositionSeconds(double seconds);
    // Message thread: the play head has reached the end of the file.
    bool isAtEnd() const;

    // Message thread: reports the transport to onTransport (nothing after shutdown).
    void notifyTransport();
    // Message thread: moves the play head to a fraction of the length, clamped to 0…1; reports it.
    void seekNormalized(float position);
    // Message thread: position / length, 0…1; 0 while the device rate or the length is not positive.
    float getPlayheadNormalized() const;

    // Message thread: the repeating 40 ms transport report while playing; it also notices the end
    // (stopping there, play head at the end) and a lost device (closing it).
    void startTimer();
    void stopTimer();
    bool isTimerRunning() const { return timerAlive != nullptr; }

    // Message thread: where reports go; an empty function removes the receiver.
    void setOnTransport(std::function<void(const Snapshot&)> callback) { onTransport = std::move(callback); }

    // Message thread: stops everything and closes the device for good; later prepares answer false
    // and reports stay silent.
    void shutdown();
    bool isShutDown() const { return shutDown; }

    // Any thread: transport blocks that found no frames ready while playing (diagnostics, tests).
    std::uint64_t underrunCount() const { return transport.underrunCount(); }

private:
    void timerCallback();
    void handleDeviceFailure();
    Snapshot makeSnapshot() const;

    audio::AudioFormatRegistry formats;
    preview::PreviewTransport transport;
    GainAudioSource gainSource{&transport};
    preview::AudioOutputDevice device;
    std::string loaded;
    bool deviceOpen = false;
    bool shutDown = false;
    AliveFlag timerAlive; // null while the timer is stopped
    std::function<void(const Snapshot&)> onTransport;
};

} // namespace quorvale
