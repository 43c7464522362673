/*
 * Drives one preview file through three parts the engine owns: the device pulls each block from
 * gainSource, which pulls from transport. The device opens lazily through openDevice, which also
 * closes and reopens a device whose thread reported failure. loadFile stops the transport and
 * clears it and the loaded path before reading, so a reader that fails leaves nothing loaded. A
 * repeating timer on the message loop reports snapshots to onTransport, stops at the end of the
 * file and closes a failed device. After shutdown, opens and prepares answer false and no reports
 * go out.
 */
#include "preview/AudioPreviewEngine.h"

#include "model/Decibels.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace quorvale
{
namespace
{

// The loaded-file test compares exact full paths: on a case-sensitive file system two names that
// differ only in case are two files.
std::string fullPath(const std::filesystem::path& file)
{
    // When absolute fails, the path as given is normalised instead, so the comparison still works
    // lexically.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    return (ec ? file : absolute).lexically_normal().string();
}

} // namespace

AudioPreviewEngine::AudioPreviewEngine() : AudioPreviewEngine(Options{}) {}

// The device is built around gainSource, so the header must declare transport and gainSource
// before device, as it does.
AudioPreviewEngine::AudioPreviewEngine(Options options) : device(gainSource, std::move(options)) {}

AudioPreviewEngine::~AudioPreviewEngine()
{
    shutdown();
}

float AudioPreviewEngine::gainFromDecibels(double gainDb)
{
    // The floor and anything below it give true silence rather than a tiny factor; -6 dB gives
    // about 0.501.
    return gainDb > kMinusInfinityDb ? decibelsToGainF(static_cast<float>(gainDb)) : 0.0f;
}

bool AudioPreviewEngine::openDevice()
{
    if (shutDown)
        return false;
    // A failed device is closed first, which sets deviceOpen false, so the open below tries a
    // fresh device.
    if (deviceOpen && device.hasFailed())
        handleDeviceFailure();
    if (deviceOpen)
        return true;
    // On failure the device keeps its reason, which deviceError reads.
    deviceOpen = device.open();
    return deviceOpen;
}

double AudioPreviewEngine::deviceSampleRate() const
{
    return transport.deviceSampleRate();
}

bool AudioPreviewEngine::isLoaded(const std::filesystem::path& file) const
{
    // Both guards matter: a failed load leaves loaded empty, and without a source a stored path
    // would be stale.
    return transport.hasSource() && !loaded.empty() && loaded == fullPath(file);
}

bool AudioPreviewEngine::loadFile(const std::filesystem::path& file)
{
    std::error_code ec;
    // Bad paths are rejected before the transport is touched, so the current file stays loaded and
    // playing.
    if (file.empty() || !std::filesystem::exists(file, ec) || std::filesystem::is_directory(file, ec))
        return false;
    if (isLoaded(file))
        return true;

    // Stopping first reports the stop if it was playing; the clears make a failed reader leave no
    // file loaded.
    stop();
    transport.clearSource();
    loaded.clear();

    auto reader = formats.createReaderFor(file);
    if (!reader || !transport.setSource(std::move(reader)))
        return false;
    loaded = fullPath(file);
    return true;
}

void AudioPreviewEngine::unloadFile()
{
    stop();
    transport.clearSource();
    loaded.clear();
}

bool AudioPreviewEngine::prepare(const std::filesystem::path& file, double gainDb, bool clipToFullScale)
{
    if (shutDown)
        return false;
    if (!openDevice())
        return false;
    // Read before loadFile, which stops the transport when it switches files, so the new file can
    // resume playing.
    const bool wasPlaying = transport.isPlaying();
    if (!loadFile(file))
        return false;
    setGainDecibels(gainDb);
    setClipToFullScale(clipToFullScale);
    // For the same file still playing, start returns at once; stop otherwise clears a start that
    // ran into the end.
    if (wasPlaying)
        start();
    else
        stop();
    notifyTransport();
    return true;
}

void AudioPreviewEngine::setGainDecibels(double gainDb)
{
    gainSource.setGain(gainFromDecibels(gainDb));
}

void AudioPreviewEngine::start()
{
    // None of these cases sends a report.
    if (shutDown || transport.isPlaying() || !transport.hasSource())
        return;
    transport.start();
    notifyTransport();
}

void AudioPreviewEngine::stop()
{
    if (!transport.isPlaying())
    {
        transport.stop(); // also clears a start that ran into the end
        return;
    }
    transport.stop();
    notifyTransport();
}

double AudioPreviewEngine::getPositionSeconds() const
{
    const double rate = transport.sourceSampleRate();
    if (transport.deviceSampleRate() <= 0.0 || rate <= 0.0)
        return 0.0;
    // Positions count source frames: 96000 frames at a source rate of 48000 give 2.0 s.
    return transport.positionFrames() / rate;
}

double AudioPreviewEngine::getLengthSeconds() const
{
    const double rate = transport.sourceSampleRate();
    if (transport.deviceSampleRate() <= 0.0 || rate <= 0.0)
        return 0.0;
    return static_cast<double>(transport.lengthFrames()) / rate;
}

void AudioPreviewEngine::setPositionSeconds(double seconds)
{
    if (!transport.hasSource())
        return;
    transport.setPositionFrames(seconds * transport.sourceSampleRate());
}

bool AudioPreviewEngine::isAtEnd() const
{
    return transport.hasSource() &&
           transport.positionFrames() >= static_cast<double>(transport.lengthFrames());
}

AudioPreviewEngine::Snapshot AudioPreviewEngine::makeSnapshot() const
{
    Snapshot snapshot;
    snapshot.filePath = loaded;
    snapshot.playing = transport.isPlaying();
    snapshot.position = getPlayheadNormalized();
    snapshot.lengthSeconds = getLengthSeconds();
    return snapshot;
}

void AudioPreviewEngine::notifyTransport()
{
    if (!onTransport || shutDown)
        return;
    onTransport(makeSnapshot());
}

void AudioPreviewEngine::seekNormalized(float position)
{
    if (!transport.hasSource() || transport.deviceSampleRate() <= 0.0)
        return;
    const double length = getLengthSeconds();
    if (length <= 0.0)
        return;
    // NaN or infinity goes to the start.
    const double p = std::isfinite(position) ? std::clamp(static_cast<double>(position), 0.0, 1.0) : 0.0;
    // In frames directly, so 1.0 lands exactly on the end whatever the rounding of seconds.
    transport.setPositionFrames(p * static_cast<double>(transport.lengthFrames()));
    notifyTransport();
}

float AudioPreviewEngine::getPlayheadNormalized() const
{
    const auto length = static_cast<double>(transport.lengthFrames());
    if (transport.deviceSampleRate() <= 0.0 || length <= 0.0 || transport.sourceSampleRate() <= 0.0)
        return 0.0f;
    // 24000 of 96000 frames gives 0.25; the clamp makes an overshoot read as 1.
    return static_cast<float>(std::clamp(transport.positionFrames() / length, 0.0, 1.0));
}

void AudioPreviewEngine::startTimer()
{
    if (shutDown || timerAlive)
        return;
    // The posted tick is handed the flag that stopTimer sets false, and each tick posts the next
    // one itself.
    timerAlive = makeAliveFlag();
    auto alive = timerAlive;
    MessageLoop::postAfter(timerIntervalMs, alive, [this] { timerCallback(); });
}

void AudioPreviewEngine::stopTimer()
{
    if (!timerAlive)
        return;
    timerAlive->store(false);
    timerAlive.reset();
}

void AudioPreviewEngine::timerCallback()
{
    // A lost device is handled before the end test, and handling it stops the timer.
    if (deviceOpen && device.hasFailed())
    {
        handleDeviceFailure();
        return;
    }
    if (transport.hasSource() && !isAtEnd())
    {
        notifyTransport();
        // The report may have stopped the timer (a synchronous receiver pausing); then no next tick.
        if (timerAlive)
            MessageLoop::postAfter(timerIntervalMs, timerAlive, [this] { timerCallback(); });
        return;
    }
    // The end: the play head stays there.
    transport.stop();
    stopTimer();
    // The play head is put exactly on the end so the report reads 1.0 and isAtEnd stays true.
    if (transport.hasSource())
        transport.setPositionFrames(static_cast<double>(transport.lengthFrames()));
    notifyTransport();
}

void AudioPreviewEngine::handleDeviceFailure()
{
    // The device's thread has stopped; close it so the next play opens it afresh.
    transport.stop();
    device.close();
    deviceOpen = false;
    stopTimer();
    // The report goes out after closing, so it shows the transport stopped.
    notifyTransport();
}

void AudioPreviewEngine::shutdown()
{
    if (shutDown)
        return;
    // Set first, so notifyTransport stays silent through the stops below and a second call returns
    // at once.
    shutDown = true;
    stopTimer();
    onTransport = nullptr;
    transport.stop();
    transport.clearSource();
    loaded.clear();
    if (deviceOpen)
    {
        device.close();
        deviceOpen = false;
    }
}

} // namespace quorvale
