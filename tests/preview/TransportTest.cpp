// The read-ahead transport driven directly: the test thread plays the device's part and pulls
// blocks, the transport's own thread reads the file. No sound server needed.

#include "SignalMeasures.h"
#include "audio/AudioFileReader.h"
#include "preview/PreviewTransport.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{

constexpr int blockFrames = 512;

struct Pulled
{
    Channels samples{2};
    double lastPosition = 0.0;
};

// Pulls blocks as a device would until the transport stops playing or `maxFrames` source frames
// were played. Only frames the position says were played are kept (at equal rates one source frame
// is one output frame), so a block the read-ahead had not filled yet adds nothing.
Pulled pull(preview::PreviewTransport& transport, std::size_t maxFrames = SIZE_MAX,
            bool keepByPosition = true)
{
    Pulled out;
    std::vector<float> left(blockFrames), right(blockFrames);
    float* channels[2] = {left.data(), right.data()};
    double previous = transport.positionFrames();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (transport.isPlaying() && out.samples[0].size() < maxFrames &&
           std::chrono::steady_clock::now() < deadline)
    {
        AudioBlock block{channels, 2, blockFrames, false};
        const std::uint64_t underrunsBefore = transport.underrunCount();
        transport.getNextAudioBlock(block);
        const double now = transport.positionFrames();
        if (!keepByPosition && block.silent)
        {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        std::size_t played = keepByPosition ? static_cast<std::size_t>(std::llround(now - previous))
                                            : static_cast<std::size_t>(blockFrames);
        // This loop pulls far faster than a device, so on a loaded machine the read-ahead can run
        // dry mid-block; the rest of that block is then exact zeros, which a tone never produces.
        if (!keepByPosition && transport.underrunCount() != underrunsBefore)
            while (played > 0 && left[played - 1] == 0.0f && right[played - 1] == 0.0f)
                --played;
        out.samples[0].insert(out.samples[0].end(), left.begin(), left.begin() + static_cast<long>(played));
        out.samples[1].insert(out.samples[1].end(), right.begin(), right.begin() + static_cast<long>(played));
        previous = now;
        std::this_thread::sleep_for(200us);
    }
    out.lastPosition = transport.positionFrames();
    return out;
}

std::unique_ptr<audio::AudioFileReader> open(const std::filesystem::path& file)
{
    auto reader = audio::AudioFormatRegistry().createReaderFor(file);
    EXPECT_TRUE(reader) << file;
    return reader;
}

class Transport : public ::testing::Test
{
protected:
    TempDir dir;
    preview::PreviewTransport transport;

    std::filesystem::path write(const std::string& name, const Channels& samples, double rate)
    {
        const auto file = dir / name;
        writeAudio(file, samples, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        return file;
    }
};

} // namespace

TEST_F(Transport, PlaysEveryFrameOfTheFileUnchangedAndEndsExactlyAtItsLength)
{
    // 24 001 frames: not a multiple of any block or chunk size.
    auto left = noise(1, 48000, 0.5, 0.8, 7)[0];
    left.push_back(0.25f);
    auto right = noise(1, 48000, 0.5, 0.8, 8)[0];
    right.push_back(-0.25f);
    const Channels source{left, right};
    transport.prepareToPlay(blockFrames, 48000.0);
    ASSERT_TRUE(transport.setSource(open(write("stereo.wav", source, 48000))));
    EXPECT_EQ(transport.lengthFrames(), 24001);
    EXPECT_EQ(transport.positionFrames(), 0.0);

    transport.start();
    const Pulled played = pull(transport);

    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(played.lastPosition, 24001.0);
    ASSERT_EQ(played.samples[0].size(), left.size());
    EXPECT_EQ(played.samples[0], left);
    EXPECT_EQ(played.samples[1], right);
}

TEST_F(Transport, SeekWhilePausedStartsExactlyThereAndStoppingFreezesThePosition)
{
    const Channels source = noise(2, 48000, 1.0, 0.5, 3);
    transport.prepareToPlay(blockFrames, 48000.0);
    ASSERT_TRUE(transport.setSource(open(write("noise.wav", source, 48000))));
    transport.start();
    pull(transport, 4000);
    transport.stop();
    const double stoppedAt = transport.positionFrames();
    EXPECT_GE(stoppedAt, 4000.0);

    // A stopped transport plays silence and stays where it is.
    std::vector<float> left(blockFrames, 1.0f), right(blockFrames, 1.0f);
    float* channels[2] = {left.data(), right.data()};
    for (int i = 0; i < 5; ++i)
    {
        AudioBlock block{channels, 2, blockFrames, false};
        transport.getNextAudioBlock(block);
        EXPECT_TRUE(block.silent);
    }
    EXPECT_EQ(left, std::vector<float>(blockFrames, 0.0f));
    EXPECT_EQ(transport.positionFrames(), stoppedAt);
    EXPECT_FALSE(transport.isPlaying());

    transport.setPositionFrames(10007.0);
    EXPECT_EQ(transport.positionFrames(), 10007.0);
    std::this_thread::sleep_for(50ms); // let the read-ahead run ahead with stale chunks pending
    transport.start();
    const Pulled played = pull(transport, 3000);
    ASSERT_GE(played.samples[0].size(), 3000u);
    for (std::size_t i = 0; i < 3000; ++i)
    {
        ASSERT_EQ(played.samples[0][i], source[0][10007 + i]) << i;
        ASSERT_EQ(played.samples[1][i], source[1][10007 + i]) << i;
    }
    EXPECT_EQ(transport.positionFrames(), 10007.0 + static_cast<double>(played.samples[0].size()));
}

TEST_F(Transport, MonoFilePlaysTheSameSamplesOnBothChannels)
{
    const Channels source = noise(1, 48000, 0.3, 0.7, 11);
    transport.prepareToPlay(blockFrames, 48000.0);
    ASSERT_TRUE(transport.setSource(open(write("mono.wav", source, 48000))));
    transport.start();
    const Pulled played = pull(transport);
    EXPECT_EQ(played.samples[0], source[0]);
    EXPECT_EQ(played.samples[1], source[0]);
}

TEST_F(Transport, SeeksAreClampedToTheFileAndSeekingToTheEndEndsPlayback)
{
    const Channels source = sine(2, 48000, 0.25, 440, 0.5);
    transport.prepareToPlay(blockFrames, 48000.0);
    ASSERT_TRUE(transport.setSource(open(write("short.wav", source, 48000))));
    const double length = static_cast<double>(transport.lengthFrames());

    transport.setPositionFrames(-300.0);
    EXPECT_EQ(transport.positionFrames(), 0.0);
    transport.setPositionFrames(length + 1000.0);
    EXPECT_EQ(transport.positionFrames(), length);

    transport.start();
    const Pulled played = pull(transport);
    EXPECT_TRUE(played.samples[0].empty());
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(transport.positionFrames(), length);

    // Starting again at the end ends at once; from a new place it plays.
    transport.start();
    EXPECT_FALSE(transport.isPlaying());
    transport.setPositionFrames(length / 2);
    transport.start();
    EXPECT_TRUE(transport.isPlaying());
}

TEST_F(Transport, ConvertsAFileAtAnotherRateToTheDeviceRateAtTheSamePitch)
{
    const Channels source = sine(2, 44100, 1.0, 1000.0, 0.5);
    transport.prepareToPlay(blockFrames, 48000.0);
    ASSERT_TRUE(transport.setSource(open(write("cd.wav", source, 44100))));
    transport.start();
    const Pulled played = pull(transport, SIZE_MAX, false);

    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(played.lastPosition, 44100.0); // the end is exact in source frames
    // Played at the device rate, a 1 kHz tone must still measure 1 kHz.
    const Region region = middleOf(activeRegion(played.samples[0], 0.05f), 0.8);
    ASSERT_GT(region.size(), 24000u);
    EXPECT_NEAR(medianFrequency(played.samples[0], region, 48000.0, 4800), 1000.0, 1.0);
    EXPECT_NEAR(medianWindowRmsDb(played.samples[1], region, 4800), 20.0 * std::log10(0.5 / std::sqrt(2.0)),
                0.1);
}

TEST_F(Transport, ReplacingTheSourceStopsAndStartsTheNewFileFromItsBeginning)
{
    const Channels first = noise(2, 48000, 0.5, 0.5, 21);
    const Channels second = noise(2, 48000, 0.5, 0.5, 22);
    transport.prepareToPlay(blockFrames, 48000.0);
    ASSERT_TRUE(transport.setSource(open(write("first.wav", first, 48000))));
    transport.start();
    pull(transport, 5000);
    ASSERT_TRUE(transport.setSource(open(write("second.wav", second, 48000))));
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(transport.positionFrames(), 0.0);
    transport.start();
    const Pulled played = pull(transport, 2000);
    ASSERT_GE(played.samples[0].size(), 2000u);
    EXPECT_TRUE(std::equal(played.samples[0].begin(), played.samples[0].begin() + 2000, second[0].begin()));

    transport.clearSource();
    EXPECT_FALSE(transport.hasSource());
    transport.start();
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(transport.positionFrames(), 0.0);
}
