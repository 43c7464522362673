/*
 * Applies a linear gain and an optional hard clip in place to each block pulled from the wrapped
 * source, and passes preparation and release straight through to it.
 */
#include "preview/GainAudioSource.h"

#include <algorithm>
#include <cstring>

namespace quorvale
{

void GainAudioSource::prepareToPlay(int maximumBlockFrames, double sampleRate)
{
    if (input != nullptr)
        input->prepareToPlay(maximumBlockFrames, sampleRate);
}

void GainAudioSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
}

void GainAudioSource::getNextAudioBlock(AudioBlock& block)
{
    // Without an input the block is zeroed and marked silent.
    if (input == nullptr)
    {
        for (int c = 0; c < block.numChannels; ++c)
            std::memset(block.channels[c], 0, sizeof(float) * static_cast<std::size_t>(block.numFrames));
        block.silent = true;
        return;
    }

    input->getNextAudioBlock(block);

    // One read of each atomic per block, so a block never mixes two gains.
    const float g = gain.load(std::memory_order_relaxed);
    const bool clip = clipToFullScale.load(std::memory_order_relaxed);

    // A silent block is all zeros, so multiplying it would change nothing; a gain of 1.0 is
    // skipped too.
    if (!block.silent && g != 1.0f)
    {
        for (int c = 0; c < block.numChannels; ++c)
        {
            float* samples = block.channels[c];
            for (int i = 0; i < block.numFrames; ++i)
                samples[i] *= g;
        }
    }

    if (clip)
    {
        for (int c = 0; c < block.numChannels; ++c)
        {
            float* samples = block.channels[c];
            // A gain of 2.0 on 0.7 gives 1.4, stored as 1.0.
            for (int i = 0; i < block.numFrames; ++i)
                samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
        }
        // Cleared whenever clipping runs, even on a block of zeros.
        block.silent = false;
    }
}

} // namespace quorvale
