/*
 * Drives GainAudioSource without a device. FixedSource stands in for its input, and run pulls one
 * block through the stage into two channels prefilled with 9.0, so any sample the stage leaves
 * unwritten shows. The tests compare the output with the expected gain and clipping, and they
 * check the decibel conversion and its cutoff, the silent flag, an unconnected stage, and that
 * prepare and release reach the input.
 */
#include "preview/AudioPreviewEngine.h"
#include "preview/GainAudioSource.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace quorvale;

namespace
{

// A fixed signal standing in for the transport.
class FixedSource final : public AudioSource
{
public:
    // Writes samples[i] into every channel of each block, so `samples` must hold at least
    // numFrames values; it also records what prepare and release were given.
    explicit FixedSource(std::vector<float> samplesIn, bool silentIn = false)
        : samples(std::move(samplesIn)), silent(silentIn)
    {
    }
    void prepareToPlay(int maximumBlockFrames, double sampleRate) override
    {
        preparedFrames = maximumBlockFrames;
        preparedRate = sampleRate;
    }
    void releaseResources() override { released = true; }
    void getNextAudioBlock(AudioBlock& block) override
    {
        for (int c = 0; c < block.numChannels; ++c)
            for (int i = 0; i < block.numFrames; ++i)
                block.channels[c][i] = samples[static_cast<std::size_t>(i)];
        block.silent = silent;
    }

    std::vector<float> samples;
    bool silent;
    int preparedFrames = 0;
    double preparedRate = 0.0;
    bool released = false;
};

std::vector<std::vector<float>> run(GainAudioSource& stage, int frames)
{
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frames), 9.0f));
    float* channels[2] = {out[0].data(), out[1].data()};
    AudioBlock block{channels, 2, frames, false};
    stage.getNextAudioBlock(block);
    return out;
}

} // namespace

TEST(GainStage, AppliesTheGainAndClipsOnlyWhenAsked)
{
    const std::vector<float> input{0.5f, -0.9f, 1.5f, 0.0f, -0.25f};
    struct Case
    {
        double gainDb;
        bool clip;
        std::vector<float> expected;
    };
    // 10^(6/20) ≈ 1.995 is the +6 dB gain factor, written out independently of gainFromDecibels.
    const float g6 = std::pow(10.0f, 6.0f * 0.05f);
    // At +6 dB with clipping, 0.5 becomes 0.998 and stays below 1, while -0.9 becomes -1.80 and is
    // held at -1. Gains of -100 dB and below mean a gain of zero.
    const Case cases[] = {
        {0.0, false, {0.5f, -0.9f, 1.5f, 0.0f, -0.25f}}, // unchanged, beyond full scale too
        {0.0, true, {0.5f, -0.9f, 1.0f, 0.0f, -0.25f}},
        {6.0, false, {0.5f * g6, -0.9f * g6, 1.5f * g6, 0.0f, -0.25f * g6}},
        {6.0, true, {std::min(1.0f, 0.5f * g6), -1.0f, 1.0f, 0.0f, -0.25f * g6}},
        {-100.0, false, {0.0f, -0.0f, 0.0f, 0.0f, -0.0f}},
        {-140.0, true, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        FixedSource source(input);
        GainAudioSource stage(&source);
        stage.setGain(AudioPreviewEngine::gainFromDecibels(c.gainDb));
        stage.setClipToFullScale(c.clip);
        const auto out = run(stage, static_cast<int>(input.size()));
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            EXPECT_FLOAT_EQ(out[0][i], c.expected[i])
                << c.gainDb << " dB, clip " << c.clip << ", sample " << i;
            EXPECT_FLOAT_EQ(out[1][i], c.expected[i])
                << c.gainDb << " dB, clip " << c.clip << ", sample " << i;
        }
    }
}

TEST(GainStage, GainConversionFollowsTheDecibelRule)
{
    EXPECT_EQ(AudioPreviewEngine::gainFromDecibels(0.0), 1.0f);
    // -6 dB is 10^(-0.3) ≈ 0.501 and +12 dB is about 3.981. The gain is still positive at -99.9 dB
    // and exactly zero from -100 dB down.
    EXPECT_FLOAT_EQ(AudioPreviewEngine::gainFromDecibels(-6.0), 0.5011872f);
    EXPECT_FLOAT_EQ(AudioPreviewEngine::gainFromDecibels(12.0), 3.9810717f);
    EXPECT_GT(AudioPreviewEngine::gainFromDecibels(-99.9), 0.0f);
    EXPECT_EQ(AudioPreviewEngine::gainFromDecibels(-100.0), 0.0f);
    EXPECT_EQ(AudioPreviewEngine::gainFromDecibels(-250.0), 0.0f);
}

TEST(GainStage, SilentBlocksStaySilentUnlessClippingAndNoInputMeansSilence)
{
    FixedSource silentSource({0.0f, 0.0f}, true);
    GainAudioSource stage(&silentSource);
    stage.setGain(4.0f);
    std::vector<float> left(2), right(2);
    float* channels[2] = {left.data(), right.data()};
    AudioBlock block{channels, 2, 2, false};
    stage.getNextAudioBlock(block);
    // A silent input block stays flagged silent through a gain alone.
    EXPECT_TRUE(block.silent);
    stage.setClipToFullScale(true);
    stage.getNextAudioBlock(block);
    // With clipping on, the block is no longer flagged silent.
    EXPECT_FALSE(block.silent);

    // A stage with no input writes zeros whatever its gain.
    GainAudioSource unconnected;
    unconnected.setGain(2.0f);
    const auto out = run(unconnected, 4);
    EXPECT_EQ(out[0], std::vector<float>(4, 0.0f));
    EXPECT_EQ(out[1], std::vector<float>(4, 0.0f));
}

TEST(GainStage, PreparationIsForwardedToTheInput)
{
    FixedSource source({0.0f});
    GainAudioSource stage(&source);
    stage.prepareToPlay(512, 48000.0);
    stage.releaseResources();
    EXPECT_EQ(source.preparedFrames, 512);
    EXPECT_EQ(source.preparedRate, 48000.0);
    EXPECT_TRUE(source.released);
}
