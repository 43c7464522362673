// Reading every format the registry serves: each file is written with the libraries (libsndfile, or
// the ffmpeg tool for MPEG-4 audio) and read back through our readers.
#include "ExternalEncoders.h"
#include "audio/AudioFileReader.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sndfile.h>

namespace quorvale::audio
{
namespace
{
using testing::Channels;

// Reads the whole file through the reader in blocks of `block` frames.
Channels readAll(AudioFileReader& reader, int block = 65536)
{
    // Allocates the result at the full reported length and reads each block of `block` frames into
    // scratch buffers, then copies only the frames inside the file: for 25000 frames in blocks of
    // 10000, reads start at 0, 10000 and 20000, and the last copies 5000. A failed read throws,
    // since the function returns a value.
    const auto& info = reader.info();
    Channels out(static_cast<std::size_t>(info.channels),
                 std::vector<float>(static_cast<std::size_t>(info.lengthFrames)));
    std::vector<float*> dest(out.size());
    std::vector<std::vector<float>> tmp(out.size(), std::vector<float>(static_cast<std::size_t>(block)));
    for (std::int64_t pos = 0; pos < info.lengthFrames; pos += block)
    {
        for (std::size_t c = 0; c < out.size(); ++c)
            dest[c] = tmp[c].data();
        if (!reader.read(dest.data(), pos, block))
            throw std::runtime_error("read failed at " + std::to_string(pos));
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(block, info.lengthFrames - pos));
        for (std::size_t c = 0; c < out.size(); ++c)
            std::copy_n(tmp[c].begin(), n, out[c].begin() + pos);
    }
    return out;
}

// Pools every sample of every channel into one mean square; no samples gives 0.
double rmsOf(const Channels& ch)
{
    double sum = 0;
    std::size_t n = 0;
    for (const auto& c : ch)
        for (float v : c)
        {
            sum += double{v} * v;
            ++n;
        }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

float maxAbs(const Channels& ch)
{
    float m = 0;
    for (const auto& c : ch)
        for (float v : c)
            m = std::max(m, std::fabs(v));
    return m;
}

// True when libsndfile accepts this format, channel count and rate combination for writing.
bool sndfileCanWrite(int format, int channels, int rate)
{
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

// One libsndfile write case: bits and floatingPoint are the values the reader must report (0 bits
// for lossy codecs), a negative tolerance selects the level comparison, and formatName is the
// expected info name.
struct SndfileCase
{
    const char* name;
    const char* extension;
    int format;
    int bits;
    bool floatingPoint;
    double tolerance; // largest sample error; lossy codecs are compared by level instead
    const char* formatName;
};

// Integer tolerances are one quantisation step of the depth, e.g. 1/32768 for 16 bits. For 32-bit
// PCM the step, 2^-31, is finer than a float can resolve near full scale, so 1e-7 is used; float
// and double files must come back exactly.
const SndfileCase kSndfileCases[] = {
    {"wav_u8", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, false, 1.0 / 128, "WAV"},
    {"wav_16", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, false, 1.0 / 32768, "WAV"},
    {"wav_24", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, false, 1.0 / 8388608, "WAV"},
    {"wav_32", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, false, 1e-7, "WAV"},
    {"wav_float", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, true, 0.0, "WAV"},
    {"wav_double", ".wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 64, true, 0.0, "WAV"},
    {"aiff_16", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16, false, 1.0 / 32768, "AIFF"},
    {"aiff_24", ".aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, false, 1.0 / 8388608, "AIFF"},
    {"flac_16", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, false, 1.0 / 32768, "FLAC"},
    {"flac_24", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, false, 1.0 / 8388608, "FLAC"},
    {"w64_24", ".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 24, false, 1.0 / 8388608, "W64"},
    {"rf64_16", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 16, false, 1.0 / 32768, "RF64"},
    {"rf64_float", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 32, true, 0.0, "RF64"},
    {"caf_16", ".caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 16, false, 1.0 / 32768, "CAF"},
    {"caf_float", ".caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 32, true, 0.0, "CAF"},
    {"ogg_vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0, true, -1, "Ogg"},
    {"opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0, true, -1, "Opus"},
    {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0, true, -1, "MP3"},
};

class SndfileFormats : public ::testing::TestWithParam<SndfileCase>
{
};

TEST_P(SndfileFormats, ReadsBackWhatWasWritten)
{
    const auto& tc = GetParam();
    constexpr double rate = 48000; // Opus knows no other full-band rate
    ASSERT_TRUE(sndfileCanWrite(tc.format, 2, static_cast<int>(rate)))
        << "libsndfile cannot write " << tc.name;
    testing::TempDir dir;
    // An odd length, so no codec frame size divides it.
    auto source =
        testing::concat(testing::sine(2, rate, 0.5, 440.0, 0.5), testing::noise(2, rate, 0.7734, 0.25, 7));
    for (auto& v : source[1])
        v *= -0.5f; // channels differ, so a swap would show
    // The file length is taken from the first channel; the reader must report exactly this many
    // frames, lossy codecs included.
    const auto frames = static_cast<std::int64_t>(source[0].size());
    const auto file = dir / (std::string("in") + tc.extension);
    testing::writeAudio(file, source, rate, tc.format);

    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(file);
    ASSERT_NE(reader, nullptr);
    const auto& info = reader->info();
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, rate);
    EXPECT_EQ(info.lengthFrames, frames);
    EXPECT_EQ(info.bitsPerSample, tc.bits);
    EXPECT_EQ(info.floatingPoint, tc.floatingPoint);
    EXPECT_EQ(info.formatName, tc.formatName);

    const auto back = readAll(*reader, 10000);
    // Exact and integer cases compare every sample of both channels and keep the largest absolute
    // difference.
    if (tc.tolerance >= 0)
    {
        double worst = 0;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < source[c].size(); ++i)
                worst = std::max(worst, std::fabs(double{back[c][i]} - source[c][i]));
        EXPECT_LE(worst, tc.tolerance);
    }
    else
    {
        // Lossy: the level survives, and the channels are not mixed up.
        EXPECT_NEAR(20 * std::log10(rmsOf({back[0]}) / rmsOf({source[0]})), 0.0, 0.5);
        // A level within 0.5 dB per channel also catches a swap: channel 1 was scaled by 0.5,
        // about −6 dB, so a swap would shift both ratios by roughly 6 dB.
        EXPECT_NEAR(20 * std::log10(rmsOf({back[1]}) / rmsOf({source[1]})), 0.0, 0.5);
    }
}

// Each instance is named after its case, e.g. wav_16, so failures name the format.
INSTANTIATE_TEST_SUITE_P(Formats, SndfileFormats, ::testing::ValuesIn(kSndfileCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The registry's list must match in content and order, each extension lower case and listed once.
TEST(AudioFormatRegistry, ExtensionsInRegistrationOrderLowerCaseUnique)
{
    AudioFormatRegistry registry;
    const auto ext = registry.fileExtensions();
    const std::vector<std::string> expected{".wav",  ".bwf",  ".w64", ".rf64", ".aiff", ".aif",
                                            ".aifc", ".flac", ".ogg", ".oga",  ".opus", ".mp3",
                                            ".caf",  ".m4a",  ".aac", ".mp4"};
    EXPECT_EQ(ext, expected);
}

// Missing file, directory, empty path, empty file and a text file starting with RIFF must all
// yield no reader rather than a failing one.
TEST(AudioFormatRegistry, NoReaderForMissingEmptyDirectoryOrNonAudio)
{
    testing::TempDir dir;
    testing::writeFile(dir / "empty.wav", "");
    testing::writeFile(dir / "text.wav",
                       "RIFF but not really a wave file at all, just text that goes on and on");
    AudioFormatRegistry registry;
    EXPECT_EQ(registry.createReaderFor(dir / "missing.wav"), nullptr);
    EXPECT_EQ(registry.createReaderFor(dir.path()), nullptr);
    EXPECT_EQ(registry.createReaderFor(""), nullptr);
    EXPECT_EQ(registry.createReaderFor(dir / "empty.wav"), nullptr);
    EXPECT_EQ(registry.createReaderFor(dir / "text.wav"), nullptr);
}

// FLAC data under a .wav name must still be opened as FLAC; 0.1 s at 44100 Hz is 4410 frames.
TEST(AudioFormatRegistry, FormatIsRecognisedByContentNotExtension)
{
    testing::TempDir dir;
    testing::writeAudio(dir / "actually_flac.wav", testing::sine(1, 44100, 0.1, 1000, 0.5), 44100,
                        SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(dir / "actually_flac.wav");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->info().formatName, "FLAC");
    EXPECT_EQ(reader->info().lengthFrames, 4410);
}

// Six channels of float WAV, each a distinct sine, must come back unchanged and in order. The
// 1000-frame read runs 520 frames past the 480-frame end (0.01 s at 48000 Hz), and those must be
// overwritten from the 9.0 fill with zeros.
TEST(AudioFileReader, MultichannelKeepsChannelsApartAndPadsPastTheEnd)
{
    testing::TempDir dir;
    Channels source;
    for (int c = 0; c < 6; ++c)
        source.push_back(testing::sine(1, 48000, 0.01, 100.0 * (c + 1), 0.1 * (c + 1))[0]);
    testing::writeAudio(dir / "six.wav", source, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(dir / "six.wav");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->info().channels, 6);
    ASSERT_EQ(reader->info().lengthFrames, 480);
    std::vector<std::vector<float>> buf(6, std::vector<float>(1000, 9.0f));
    std::vector<float*> dest;
    for (auto& b : buf)
        dest.push_back(b.data());
    ASSERT_TRUE(reader->read(dest.data(), 0, 1000));
    for (std::size_t c = 0; c < 6; ++c)
    {
        EXPECT_TRUE(std::equal(source[c].begin(), source[c].end(), buf[c].begin())) << "channel " << c;
        EXPECT_TRUE(std::all_of(buf[c].begin() + 480, buf[c].end(), [](float v) { return v == 0.0f; }));
    }
}

// Random positions read the same frames as one sequential pass (the preview player seeks).
void expectSeeksMatchSequential(const std::filesystem::path& file, float tolerance)
{
    AudioFormatRegistry registry;
    auto sequentialReader = registry.createReaderFor(file);
    ASSERT_NE(sequentialReader, nullptr);
    const auto all = readAll(*sequentialReader, 4096);
    auto reader = registry.createReaderFor(file);
    ASSERT_NE(reader, nullptr);
    const auto length = reader->info().lengthFrames;
    const auto channels = static_cast<std::size_t>(reader->info().channels);
    std::mt19937 rng(3);
    std::vector<std::vector<float>> buf(channels, std::vector<float>(3000));
    std::vector<float*> dest;
    for (auto& b : buf)
        dest.push_back(b.data());
    std::vector<std::int64_t> starts{length - 100, 0, length / 2, 17, length / 3, length - 3000, 5000};
    for (int i = 0; i < 6; ++i)
        starts.push_back(std::uniform_int_distribution<std::int64_t>(0, length - 1)(rng));
    for (const auto start : starts)
    {
        ASSERT_TRUE(reader->read(dest.data(), start, 3000)) << "at " << start;
        for (std::size_t c = 0; c < channels; ++c)
            for (std::int64_t i = 0; i < 3000; ++i)
            {
                // Frames past the end must read as zero.
                const float expected =
                    start + i < length ? all[c][static_cast<std::size_t>(start + i)] : 0.0f;
                ASSERT_NEAR(buf[c][static_cast<std::size_t>(i)], expected, tolerance)
                    << "frame " << start + i;
            }
    }
}

TEST(AudioFileReader, SeeksInPcmAndFlac)
{
    testing::TempDir dir;
    const auto source = testing::noise(2, 44100, 3.0, 0.5, 11);
    testing::writeAudio(dir / "a.wav", source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    testing::writeAudio(dir / "a.flac", source, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // 3 s at 44100 Hz is 132300 frames; both formats are lossless, so the seeked frames must match
    // exactly.
    expectSeeksMatchSequential(dir / "a.wav", 0.0f);
    expectSeeksMatchSequential(dir / "a.flac", 0.0f);
}

TEST(AudioFileReader, M4aHasTheSourceLengthWithoutPrimingOrPadding)
{
    testing::TempDir dir;
    // 44100 + 333 frames: neither a multiple of the codec's 1024-frame packets nor of a second.
    const auto source = testing::sine(2, 44100, 44433.0 / 44100.0, 1000, 0.5);
    testing::writeAudio(dir / "src.wav", source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(dir / "src.wav") + " -c:a aac -b:a 192k " +
                                   testing::shellQuote(dir / "out.m4a")));
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(dir / "out.m4a");
    ASSERT_NE(reader, nullptr);
    const auto& info = reader->info();
    EXPECT_EQ(info.formatName, "M4A");
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    // The length is the duration the container states, not the decoded packets (which end with
    // the codec's padding). This encoder states a few dozen frames less than it was given.
    EXPECT_LE(info.lengthFrames, 44433);
    // Allows the stated duration to fall up to 64 frames short of the 44433 frames given.
    EXPECT_GE(info.lengthFrames, 44433 - 64);
    // A lossy decode reports no bit depth and floating-point samples.
    EXPECT_EQ(info.bitsPerSample, 0);
    EXPECT_TRUE(info.floatingPoint);
    const auto back = readAll(*reader, 5000);
    // The encoder's priming is gone: the decoded sine lines up with the source sample for sample.
    double err = 0;
    // Skips 2048 frames at each end and averages the squared error over the 44433 − 4096 = 40337
    // compared samples; a priming offset of even a few samples on a 1000 Hz sine would push the
    // RMS error well above 0.01.
    for (std::size_t i = 2048; i + 2048 < source[0].size(); ++i)
        err += std::pow(double{back[0][i]} - source[0][i], 2);
    EXPECT_LT(std::sqrt(err / static_cast<double>(source[0].size() - 4096)), 0.01);
    expectSeeksMatchSequential(dir / "out.m4a", 1e-4f);
}

TEST(AudioFileReader, AppleLosslessInMpeg4IsExact)
{
    testing::TempDir dir;
    const auto source = testing::noise(2, 48000, 1.2345, 0.7, 17);
    testing::writeAudio(dir / "src.wav", source, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The 24-bit WAV read back gives the source as rounded to 24 bits; Apple Lossless must return
    // exactly these values.
    const auto quantised = testing::readAudio(dir / "src.wav");
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(dir / "src.wav") + " -c:a alac " +
                                   testing::shellQuote(dir / "lossless.m4a")));
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(dir / "lossless.m4a");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->info().lengthFrames, static_cast<std::int64_t>(quantised[0].size()));
    EXPECT_EQ(reader->info().bitsPerSample, 24);
    EXPECT_FALSE(reader->info().floatingPoint);
    // Whole-channel equality, so every decoded sample must be exact.
    EXPECT_EQ(readAll(*reader, 3000), quantised);
    expectSeeksMatchSequential(dir / "lossless.m4a", 0.0f);
}

TEST(AudioFileReader, AdtsAndUntaggedMp3AreScannedToTheirDecodedLength)
{
    testing::TempDir dir;
    const auto source =
        testing::concat(testing::sine(1, 44100, 1.3, 300, 0.4), testing::noise(1, 44100, 1.1, 0.3, 5));
    testing::writeAudio(dir / "src.wav", source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto src = testing::shellQuote(dir / "src.wav");
    ASSERT_TRUE(testing::runFfmpeg("-i " + src + " -c:a aac " + testing::shellQuote(dir / "raw.aac")));
    // Variable bit rate without a Xing header: only decoding tells the length.
    ASSERT_TRUE(testing::runFfmpeg("-i " + src + " -c:a libmp3lame -q:a 0 -write_xing 0 " +
                                   testing::shellQuote(dir / "untagged.mp3")));
    AudioFormatRegistry registry;
    for (const char* name : {"raw.aac", "untagged.mp3"})
    {
        SCOPED_TRACE(name);
        auto reader = registry.createReaderFor(dir / name);
        ASSERT_NE(reader, nullptr);
        const auto expected = testing::ffmpegDecodedFrames(dir / name, 1);
        // The decoded length exceeds the source length, so these readers report the decoder's
        // frame count rather than the source's.
        ASSERT_GT(expected, static_cast<long long>(source[0].size()));
        EXPECT_EQ(reader->info().lengthFrames, expected);
        EXPECT_EQ(reader->info().channels, 1);
        const auto back = readAll(*reader, 7000);
        // The level over both halves of the source, sine and noise, must survive within 0.5 dB.
        EXPECT_NEAR(20 * std::log10(rmsOf(back) / rmsOf(source)), 0.0, 0.5);
        expectSeeksMatchSequential(dir / name, 0.0f);
    }
}

TEST(AudioFileReader, TaggedMp3HasTheExactSourceLength)
{
    testing::TempDir dir;
    const auto source = testing::sine(2, 44100, 1.2345, 500, 0.5);
    testing::writeAudio(dir / "src.wav", source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(dir / "src.wav") +
                                   " -c:a libmp3lame -b:a 192k " + testing::shellQuote(dir / "tagged.mp3")));
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(dir / "tagged.mp3");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->info().formatName, "MP3");
    // With an encoder header present, the reported length must be exactly the source's frame
    // count.
    EXPECT_EQ(reader->info().lengthFrames, static_cast<std::int64_t>(source[0].size()));
    expectSeeksMatchSequential(dir / "tagged.mp3", 1e-6f);
}

// Lossy codecs reconstruct a full-scale square wave with overshoot; the reader must deliver it.
TEST(AudioFileReader, LossyDecodesBeyondFullScaleAreNotClipped)
{
    testing::TempDir dir;
    Channels square(2, std::vector<float>(48000));
    for (std::size_t i = 0; i < square[0].size(); ++i)
        square[0][i] = square[1][i] = (i / 60) % 2 == 0 ? 1.0f : -1.0f;
    testing::writeAudio(dir / "square.wav", square, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    testing::writeAudio(dir / "square.ogg", square, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const auto src = testing::shellQuote(dir / "square.wav");
    ASSERT_TRUE(testing::runFfmpeg("-i " + src + " -c:a aac " + testing::shellQuote(dir / "square.m4a")));
    ASSERT_TRUE(
        testing::runFfmpeg("-i " + src + " -c:a libmp3lame " + testing::shellQuote(dir / "square.mp3")));
    AudioFormatRegistry registry;
    for (const char* name : {"square.ogg", "square.m4a", "square.mp3"})
    {
        SCOPED_TRACE(name);
        auto reader = registry.createReaderFor(dir / name);
        ASSERT_NE(reader, nullptr);
        // A peak above 1.05 shows the decoded overshoot passes through instead of being clamped to
        // full scale.
        EXPECT_GT(maxAbs(readAll(*reader)), 1.05f);
    }
}

} // namespace
} // namespace quorvale::audio
