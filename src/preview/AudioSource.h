#pragma once

// The pull model of the audio path: the device asks its source for each block, and sources wrap
// other sources (the gain stage wraps the transport).

namespace quorvale
{

// One block of non-interleaved float samples to fill, every channel `numFrames` long.
struct AudioBlock
{
    float* const* channels = nullptr;
    int numChannels = 0;
    int numFrames = 0;
    bool silent = false; // set by a source that wrote nothing but zeros
};

class AudioSource
{
public:
    virtual ~AudioSource() = default;
    // Message thread, while no device pulls from the source: the device's block size and rate.
    virtual void prepareToPlay(int maximumBlockFrames, double sampleRate) = 0;
    // Message thread, after the device stopped pulling.
    virtual void releaseResources() = 0;
    // Audio thread: fills every channel of the block; must not allocate, block or do file I/O.
    virtual void getNextAudioBlock(AudioBlock& block) = 0;
};

} // namespace quorvale
