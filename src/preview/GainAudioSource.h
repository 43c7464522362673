#pragma once

#include "preview/AudioSource.h"

#include <atomic>

namespace quorvale
{

// The gain stage of the preview: the input's samples times a linear gain, optionally clamped to
// full scale so the "after" lane sounds like the export, hard clipping included. Gain and clip flag
// are atomics written on the message thread and read once per block on the audio thread.
class GainAudioSource final : public AudioSource
{
public:
    explicit GainAudioSource(AudioSource* inputSource = nullptr) : input(inputSource) {}

    // Message thread, while no device pulls from this source: the wrapped source (not owned).
    void setInput(AudioSource* inputSource) { input = inputSource; }

    // Any thread: linear gain, 1.0 = unchanged.
    void setGain(float linear) { gain.store(linear, std::memory_order_relaxed); }
    float getGain() const { return gain.load(std::memory_order_relaxed); }
    // Any thread: clamp every sample to [-1.0, 1.0] after the gain.
    void setClipToFullScale(bool clip) { clipToFullScale.store(clip, std::memory_order_relaxed); }
    bool getClipToFullScale() const { return clipToFullScale.load(std::memory_order_relaxed); }

    // Message thread: forwarded to the input.
    void prepareToPlay(int maximumBlockFrames, double sampleRate) override;
    void releaseResources() override;
    // Audio thread: allocation-free, in place on the block.
    void getNextAudioBlock(AudioBlock& block) override;

private:
    AudioSource* input;
    std::atomic<float> gain{1.0f};
    std::atomic<bool> clipToFullScale{false};
};

} // namespace quorvale
