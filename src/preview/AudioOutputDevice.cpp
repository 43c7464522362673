#include "preview/AudioOutputDevice.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cstring>
#include <exception>
#include <rtaudio/RtAudio.h>
#include <vector>

namespace quorvale::preview
{

struct AudioOutputDevice::Impl
{
    Impl(AudioSource& s, Options o) : source(s), options(std::move(o)) {}

    AudioSource& source;
    Options options;
    std::unique_ptr<RtAudio> audio; // message thread
    double rate = 0.0;
    int frames = 0;
    std::string error;

    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> blocks{0};
    // Audio thread only: how many blocks in a row ended with a warning.
    std::uint64_t lastWarningBlock = 0;
    int warningsInRow = 0;
};

namespace
{

constexpr unsigned int channelCount = 2;
// A usual block size for desktop output, and few blocks queued, so pausing is heard at once.
constexpr unsigned int preferredBlockFrames = 512;
constexpr unsigned int queuedBlocks = 4;
constexpr int warningsMeaningFailure = 4;

// RtAudio's error callback carries no user pointer. Errors arrive on the thread that caused them:
// the device's thread (inside its block loop) or the message thread (inside our calls), so each
// thread names the device it is working for.
struct ErrorRoute
{
    AudioOutputDevice::Impl* device = nullptr;
    bool audioThread = false;
};
// Initial-exec: the first touch on the device's thread must not allocate.
[[gnu::tls_model("initial-exec")]] thread_local ErrorRoute errorRoute;

class RouteErrorsHere
{
public:
    explicit RouteErrorsHere(AudioOutputDevice::Impl* device) : previous(errorRoute)
    {
        errorRoute = {device, false};
    }
    ~RouteErrorsHere() { errorRoute = previous; }
    RouteErrorsHere(const RouteErrorsHere&) = delete;
    RouteErrorsHere& operator=(const RouteErrorsHere&) = delete;

private:
    ErrorRoute previous;
};

// ALSA's library prints every failed probe of its configuration to stderr (dozens of lines on a
// machine without cards); an unreachable fallback is answered by our error text instead.
void ignoreAlsaMessage(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
                       const char* /*fmt*/, ...)
{
}

class QuietAlsa
{
public:
    explicit QuietAlsa(bool quieten) : active(quieten)
    {
        if (active)
            snd_lib_error_set_handler(ignoreAlsaMessage);
    }
    ~QuietAlsa()
    {
        if (active)
            snd_lib_error_set_handler(nullptr);
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    bool active;
};

void onDeviceError(RtAudioError::Type type, const std::string& /*text*/)
{
    AudioOutputDevice::Impl* device = errorRoute.device;
    if (device == nullptr)
        return;
    if (!errorRoute.audioThread)
    {
        // Warnings here come from our own calls on a stream that already stopped.
        if (type != RtAudioError::WARNING)
            device->failed.store(true, std::memory_order_relaxed);
        return;
    }
    if (type != RtAudioError::WARNING)
    {
        device->failed.store(true, std::memory_order_relaxed);
        return;
    }
    // A lone warning is an underrun and survivable; a lost server makes every write fail, and the
    // device's loop would spin on it forever.
    const std::uint64_t block = device->blocks.load(std::memory_order_relaxed);
    device->warningsInRow = block <= device->lastWarningBlock + 1 ? device->warningsInRow + 1 : 1;
    device->lastWarningBlock = block;
    if (device->warningsInRow >= warningsMeaningFailure)
        device->failed.store(true, std::memory_order_relaxed);
}

int onDeviceBlock(void* output, void* /*input*/, unsigned int frames, double /*streamTime*/,
                  RtAudioStreamStatus /*status*/, void* user)
{
    auto* device = static_cast<AudioOutputDevice::Impl*>(user);
    errorRoute = {device, true};
    auto* samples = static_cast<float*>(output);
    if (device->failed.load(std::memory_order_relaxed))
    {
        std::memset(samples, 0, sizeof(float) * channelCount * frames);
        return 2; // abort: the device's thread then sleeps until the stream is closed
    }
    device->blocks.fetch_add(1, std::memory_order_relaxed);
    float* channels[channelCount] = {samples, samples + frames}; // non-interleaved
    AudioBlock block{channels, static_cast<int>(channelCount), static_cast<int>(frames), false};
    device->source.getNextAudioBlock(block);
    return 0;
}

unsigned int chooseRate(const RtAudio::DeviceInfo& info)
{
    if (info.preferredSampleRate > 0)
        return info.preferredSampleRate;
    for (unsigned int rate : {48000u, 44100u})
        for (unsigned int offered : info.sampleRates)
            if (offered == rate)
                return rate;
    return info.sampleRates.empty() ? 48000u : info.sampleRates.back();
}

void closeQuietly(RtAudio& audio)
{
    try
    {
        if (audio.isStreamRunning())
            audio.abortStream(); // drops what is queued; stopping would first play it out
    }
    catch (const std::exception&)
    {
    }
    try
    {
        if (audio.isStreamOpen())
            audio.closeStream();
    }
    catch (const std::exception&)
    {
    }
}

} // namespace

AudioOutputDevice::AudioOutputDevice(AudioSource& source, Options options)
    : impl(std::make_unique<Impl>(source, std::move(options)))
{
}

AudioOutputDevice::~AudioOutputDevice()
{
    close();
}

bool AudioOutputDevice::open()
{
    if (impl->audio)
        return true;

    std::vector<RtAudio::Api> apis{RtAudio::LINUX_PULSE};
    if (impl->options.allowAlsaFallback)
        apis.push_back(RtAudio::LINUX_ALSA);

    RouteErrorsHere route(impl.get());
    impl->error.clear();
    for (RtAudio::Api api : apis)
    {
        std::unique_ptr<RtAudio> audio;
        const QuietAlsa quiet(api == RtAudio::LINUX_ALSA);
        try
        {
            audio = std::make_unique<RtAudio>(api);
            if (audio->getCurrentApi() != api)
            {
                impl->error = "audio API not available: " + RtAudio::getApiName(api);
                continue;
            }
            audio->showWarnings(false);
            const unsigned int count = audio->getDeviceCount();
            unsigned int id = count > 0 ? audio->getDefaultOutputDevice() : 0;
            if (id < count && audio->getDeviceInfo(id).outputChannels == 0)
            {
                // No default output marked (only sources, say): the first device that has outputs.
                for (unsigned int i = 0; i < count; ++i)
                {
                    if (audio->getDeviceInfo(i).outputChannels > 0)
                    {
                        id = i;
                        break;
                    }
                }
            }
            if (!impl->options.deviceName.empty())
            {
                id = count;
                for (unsigned int i = 0; i < count; ++i)
                {
                    if (audio->getDeviceInfo(i).name == impl->options.deviceName)
                    {
                        id = i;
                        break;
                    }
                }
            }
            if (id >= count)
            {
                impl->error = "no output device (" + RtAudio::getApiName(api) + ")";
                continue;
            }
            const RtAudio::DeviceInfo info = audio->getDeviceInfo(id);
            if (info.outputChannels == 0)
            {
                impl->error = "the device has no outputs: " + info.name;
                continue;
            }

            RtAudio::StreamParameters parameters;
            parameters.deviceId = id;
            parameters.nChannels = channelCount;
            parameters.firstChannel = 0;
            RtAudio::StreamOptions streamOptions;
            streamOptions.flags = RTAUDIO_NONINTERLEAVED;
            streamOptions.numberOfBuffers = queuedBlocks;
            streamOptions.streamName = "Quorvale preview";
            unsigned int frames = preferredBlockFrames;

            impl->failed.store(false);
            impl->blocks.store(0);
            impl->warningsInRow = 0;
            impl->lastWarningBlock = 0;
            audio->openStream(&parameters, nullptr, RTAUDIO_FLOAT32, chooseRate(info), &frames, onDeviceBlock,
                              impl.get(), &streamOptions, onDeviceError);
            if (!audio->isStreamOpen())
            {
                impl->error = "the output stream did not open";
                continue;
            }
            impl->rate = static_cast<double>(audio->getStreamSampleRate());
            impl->frames = static_cast<int>(frames);
            impl->source.prepareToPlay(impl->frames, impl->rate);
            audio->startStream();
            if (!audio->isStreamRunning() || impl->failed.load())
            {
                impl->error = "the output stream did not start";
                closeQuietly(*audio);
                continue;
            }
            impl->audio = std::move(audio);
            return true;
        }
        catch (const RtAudioError& e)
        {
            impl->error = e.getMessage();
        }
        catch (const std::exception& e)
        {
            impl->error = e.what();
        }
        if (audio)
            closeQuietly(*audio);
    }
    impl->rate = 0.0;
    impl->frames = 0;
    return false;
}

void AudioOutputDevice::close()
{
    if (!impl->audio)
        return;
    RouteErrorsHere route(impl.get());
    closeQuietly(*impl->audio);
    impl->audio.reset();
    impl->rate = 0.0;
    impl->frames = 0;
    impl->source.releaseResources();
}

bool AudioOutputDevice::isOpen() const
{
    return impl->audio != nullptr;
}

bool AudioOutputDevice::hasFailed() const
{
    return impl->failed.load(std::memory_order_relaxed);
}

double AudioOutputDevice::sampleRate() const
{
    return impl->rate;
}

int AudioOutputDevice::blockFrames() const
{
    return impl->frames;
}

const std::string& AudioOutputDevice::lastError() const
{
    return impl->error;
}

std::uint64_t AudioOutputDevice::blocksPulled() const
{
    return impl->blocks.load(std::memory_order_relaxed);
}

} // namespace quorvale::preview
