#pragma once

#include "audio/AudioFileReader.h"
#include "core/model/MessageLoop.h"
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
// Every method runs on the message thread; only the gain stage and the transport's block pull run
// on the device's thread.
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

    AudioPreviewEngine();
    explicit AudioPreviewEngine(Options options);
    // Runs shutdown.
    ~AudioPreviewEngine();
    AudioPreviewEngine(const AudioPreviewEngine&) = delete;
    AudioPreviewEngine& operator=(const AudioPreviewEngine&) = delete;

    // A gain in dB as the linear factor of the gain stage: 10^(g × 0.05), 0 at -100 dB or below.
    static float gainFromDecibels(double gainDb);

    // Opens the output device unless it is open; answers whether it is open. A device that failed
    // meanwhile is closed and opened again.
    bool openDevice();
    bool isDeviceOpen() const { return deviceOpen; }
    double deviceSampleRate() const;

    // Loads the file, stopped at its start; the same file (same full path) keeps its position and
    // play state. False for a missing file, a folder or a file no reader opens; after a failed
    // reader creation no file is loaded.
    bool loadFile(const std::filesystem::path& file);
    // Opens the device if needed, loads the file and sets the gain stage. A newly loaded file keeps
    // playing from its start when the previous one was playing. False after shutdown.
    bool prepare(const std::filesystem::path& file, double gainDb, bool clipToFullScale);
    // The full path loaded, empty when none.
    const std::string& loadedFile() const { return loaded; }
    bool isLoaded(const std::filesystem::path& file) const;
    bool hasSource() const { return transport.hasSource(); }
    // Stops and drops the loaded file.
    void unloadFile();

    // The gain stage (the device's thread reads both once per block).
    void setGainDecibels(double gainDb);
    void setGain(float linear) { gainSource.setGain(linear); }
    float getGain() const { return gainSource.getGain(); }
    void setClipToFullScale(bool clip) { gainSource.setClipToFullScale(clip); }
    bool getClipToFullScale() const { return gainSource.getClipToFullScale(); }

    // Transport. Starting needs a loaded file; stopping keeps the position.
    void start();
    void stop();
    bool isPlaying() const { return transport.isPlaying(); }
    // Seconds of the file, as the device plays it; 0 while no file is loaded or the device rate is
    // unknown.
    double getPositionSeconds() const;
    double getLengthSeconds() const;
    void setPositionSeconds(double seconds);
    // The play head has reached the end of the file.
    bool isAtEnd() const;

    // Reports the transport to onTransport (nothing after shutdown).
    void notifyTransport();
    // Moves the play head to a fraction of the length, clamped to 0…1, and reports it.
    void seekNormalized(float position);
    // Position / length, 0…1; 0 while the device rate or the length is not positive.
    float getPlayheadNormalized() const;

    // Repeating 40 ms transport report while playing; notices the end and a lost device.
    void startTimer();
    void stopTimer();
    bool isTimerRunning() const { return timerAlive != nullptr; }

    void setOnTransport(std::function<void(const Snapshot&)> callback) { onTransport = std::move(callback); }

    // Stops everything and closes the device for good; later prepares answer false and reports
    // stay silent.
    void shutdown();
    bool isShutDown() const { return shutDown; }

    // For diagnostics and tests: transport blocks that found no frames ready while playing.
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
