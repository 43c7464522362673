#pragma once

#include "audio/AudioFileReader.h"
#include "preview/AudioSource.h"
#include "preview/ChunkRing.h"
#include "preview/SampleRateConverter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvale::preview
{

// Plays one file at the device rate. A read-ahead thread reads the file, converts it to the
// device rate and fills a lock-free ring of stereo chunks; the audio thread only takes frames out
// of the ring. Positions are source frames as far as the audio thread has consumed them, so seeking,
// the play position and the end are exact whatever the device rate.
//
// Seeks and loads start a new generation: the read-ahead thread refills from the new place and the
// audio thread drops every chunk of an older generation without playing it.
class PreviewTransport final : public AudioSource
{
public:
    PreviewTransport();
    ~PreviewTransport() override;
    PreviewTransport(const PreviewTransport&) = delete;
    PreviewTransport& operator=(const PreviewTransport&) = delete;

    // Message thread: stops and replaces the source with `reader`, at position 0. Answers false
    // (and holds no source) when the file's channels cannot be converted.
    bool setSource(std::unique_ptr<audio::AudioFileReader> reader);
    // Message thread: stops and drops the source.
    void clearSource();
    // Message thread.
    bool hasSource() const { return sourceLoaded; }
    // Message thread: the source's length in source frames, 0 without a source.
    std::int64_t lengthFrames() const { return totalFrames; }
    // Message thread: the source's sample rate, 0 without a source.
    double sourceSampleRate() const { return fileRate; }
    // Message thread: the rate given by prepareToPlay, 0 before.
    double deviceSampleRate() const { return deviceRate; }

    // Message thread: playback starts (or continues) at the current position.
    void start();
    // Message thread: playback stops; when this returns the audio thread no longer advances the
    // position.
    void stop();
    // Message thread: started and the end of the source not yet played.
    bool isPlaying() const;

    // Message thread: the next source frame to be played.
    double positionFrames() const;
    // Message thread: moves the play position to `frame`, clamped to 0…length.
    void setPositionFrames(double frame);

    // Message thread, before the device starts pulling: the device rate to convert to.
    void prepareToPlay(int maximumBlockFrames, double sampleRate) override;
    void releaseResources() override {}
    // Audio thread: no allocation, no lock, no file I/O.
    void getNextAudioBlock(AudioBlock& block) override;

    // Any thread: blocks that found the ring empty while playing (the read-ahead fell behind).
    std::uint64_t underrunCount() const { return underruns.load(std::memory_order_relaxed); }

private:
    // Read-ahead thread.
    void feed();
    bool produceChunk(FrameChunk& chunk);
    void produceDirect(FrameChunk& chunk);
    void produceConverted(FrameChunk& chunk);
    bool readSource(std::int64_t start, int frames);
    // Message thread, with feedMutex held.
    void restartSegmentLocked(std::int64_t frame);
    // Drops the reader and everything known about its file.
    void forgetSourceLocked();
    void waitForAudioThreadToLeave() const;

    static constexpr std::size_t ringSlots = 64; // 16384 frames: about a third of a second at 48 kHz
    static constexpr int readFrames = 1024;

    // Shared with the audio thread.
    ChunkRing ring{ringSlots};
    std::atomic<std::uint32_t> activeGeneration{0};
    std::atomic<std::uint32_t> endedGeneration{0xffffffffu};
    std::atomic<bool> playing{false};
    std::atomic<double> consumedPosition{0.0};
    std::atomic<std::uint32_t> consumedGeneration{0};
    std::atomic<std::uint32_t> callbackSequence{0}; // odd while the audio thread is inside
    std::atomic<std::uint64_t> underruns{0};
    int frontOffset = 0; // audio thread only: frames already taken from the front chunk

    // Written by the message thread with feedMutex held; the read-ahead thread reads them with it
    // held, the message thread also without (it is the only writer).
    std::unique_ptr<audio::AudioFileReader> reader;
    bool sourceLoaded = false;
    int sourceChannels = 0;
    std::int64_t totalFrames = 0;
    double fileRate = 0.0;
    double deviceRate = 0.0;
    std::uint32_t generation = 0;
    double seekTarget = 0.0;

    // Read-ahead state, feedMutex held.
    std::mutex feedMutex;
    std::condition_variable feedWake;
    bool quit = false;
    std::int64_t readFrame = 0;    // next source frame to read
    std::int64_t segmentStart = 0; // source frame where this generation started
    std::int64_t outputCount = 0;  // device-rate frames produced in this generation
    bool endQueued = false;        // the end-of-stream chunk of this generation is in the ring
    bool readFailed = false;
    SampleRateConverter converter;
    std::vector<std::vector<float>> readBuffers; // per source channel
    std::vector<float*> readPointers;
    std::vector<float> staging; // interleaved input of the converter
    long stagingOffset = 0;
    long stagingFrames = 0;
    std::vector<float> converted; // interleaved output of the converter

    std::thread feeder;
};

} // namespace quorvale::preview
