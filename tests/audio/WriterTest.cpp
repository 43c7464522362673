/*
 * Round-trip and edge tests for AudioFileWriter: samples go out through AudioFileWriter::create,
 * write and close, then come back through a reader from AudioFormatRegistry or a fixture reader
 * and are compared value for value. The helpers writeWithWriter and readWithReader carry that path
 * for most tests. The cases cover the legal bit depths of each format and specs the writer must
 * refuse. They also cover the switch from RIFF to RF64 for large WAV outputs, bit-exact integer
 * round trips, saturation and rounding, float WAV beyond full scale, and a full disk simulated in
 * a forked child.
 */
#include "audio/AudioFileReader.h"
#include "audio/AudioFileWriter.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvale::audio
{
namespace
{
using testing::Channels;

// The pointers borrow each channel's storage, so they stay valid only while ch lives and its
// vectors are not resized.
std::vector<const float*> pointers(const Channels& ch)
{
    std::vector<const float*> out;
    for (const auto& c : ch)
        out.push_back(c.data());
    return out;
}

// Writes all channels in one write() call of samples[0].size() frames, so every channel must be at
// least that long; the channel count is samples.size().
void writeWithWriter(const std::filesystem::path& file, ExportFormat format, int bits,
                     const Channels& samples, double rate = 48000)
{
    std::string error;
    auto writer =
        AudioFileWriter::create(file, {format, static_cast<int>(samples.size()), rate, bits}, error);
    // An ASSERT_ failure here returns only from this helper, not from the calling test, which
    // carries on afterwards.
    ASSERT_NE(writer, nullptr) << error;
    const auto p = pointers(samples);
    ASSERT_TRUE(writer->write(p.data(), static_cast<int>(samples[0].size())));
    ASSERT_TRUE(writer->close());
    EXPECT_TRUE(writer->close()); // idempotent
}

// Throws instead of asserting because gtest's ASSERT_ macros only work in functions returning
// void. Reads every frame from frame 0 into one buffer per channel sized from the reader's info,
// and copies that info to infoOut when one is given.
Channels readWithReader(const std::filesystem::path& file, AudioFileInfo* infoOut = nullptr)
{
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(file);
    if (!reader)
        throw std::runtime_error("no reader");
    const auto& info = reader->info();
    if (infoOut != nullptr)
        *infoOut = info;
    Channels out(static_cast<std::size_t>(info.channels),
                 std::vector<float>(static_cast<std::size_t>(info.lengthFrames)));
    std::vector<float*> dest;
    for (auto& c : out)
        dest.push_back(c.data());
    if (!reader->read(dest.data(), 0, static_cast<int>(info.lengthFrames)))
        throw std::runtime_error("read failed");
    return out;
}

const char* extensionFor(ExportFormat f)
{
    // Any format other than wav and aiff gets ".flac".
    return f == ExportFormat::wav ? ".wav" : (f == ExportFormat::aiff ? ".aiff" : ".flac");
}

TEST(AudioFileWriter, PossibleBitDepths)
{
    EXPECT_EQ(possibleBitDepths(ExportFormat::wav), (std::vector<int>{8, 16, 24, 32}));
    EXPECT_EQ(possibleBitDepths(ExportFormat::aiff), (std::vector<int>{8, 16, 24, 32}));
    EXPECT_EQ(possibleBitDepths(ExportFormat::flac), (std::vector<int>{16, 24}));
}

TEST(AudioFileWriter, RefusesDepthsTheFormatCannotHold)
{
    testing::TempDir dir;
    std::string error;
    // Four refusals, each of which must give nullptr: a depth FLAC does not list, a depth no
    // format lists, zero channels, and a folder that does not exist.
    EXPECT_EQ(AudioFileWriter::create(dir / "x.flac", {ExportFormat::flac, 2, 48000, 32}, error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(AudioFileWriter::create(dir / "x.wav", {ExportFormat::wav, 2, 48000, 12}, error), nullptr);
    EXPECT_EQ(AudioFileWriter::create(dir / "x.wav", {ExportFormat::wav, 0, 48000, 16}, error), nullptr);
    EXPECT_EQ(AudioFileWriter::create(dir / "missing" / "x.wav", {ExportFormat::wav, 2, 48000, 16}, error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

// Every integer depth reads back what was written bit for bit when the samples sit on that depth's
// grid, including both extremes; so a 16-bit source written at 16 bits with gain 1 is unchanged.
TEST(AudioFileWriter, WavOutputsThatWouldPassFourGigabytesAreWrittenAsRf64)
{
    struct Case
    {
        ExportFormat format;
        int channels;
        int bits;
        std::int64_t frames;
        bool rf64;
    };
    // 24-bit stereo: 6 bytes a frame; the header chunks need up to 4096 bytes besides the samples.
    const std::int64_t lastFitting24 = (static_cast<std::int64_t>(kRiffSizeLimit) - 4096) / 6;
    // Worked sizes in sample bytes: four hours at 96 kHz is 1,382,400,000 frames, which is
    // 5,529,600,000 bytes in 16-bit stereo and 2,764,800,000 bytes in mono. Six hours at 48 kHz in
    // 32-bit stereo is 8,294,400,000 bytes, and 4 GiB frames of 8-bit mono is 4,294,967,296 bytes.
    // AIFF and FLAC are expected not to switch, even past the WAV limit.
    const Case cases[] = {
        {ExportFormat::wav, 2, 24, lastFitting24, false},
        {ExportFormat::wav, 2, 24, lastFitting24 + 1, true},
        {ExportFormat::wav, 2, 16, 4LL * 3600 * 96000, true}, // four hours at 96 kHz
        {ExportFormat::wav, 1, 16, 4LL * 3600 * 96000, false},
        {ExportFormat::wav, 2, 32, 6LL * 3600 * 48000, true},
        {ExportFormat::wav, 1, 8, 4LL * 1024 * 1024 * 1024, true},
        {ExportFormat::wav, 2, 24, 0, false}, // length not known
        {ExportFormat::aiff, 2, 24, lastFitting24 + 1, false},
        {ExportFormat::flac, 2, 24, lastFitting24 * 4, false},
    };
    for (const auto& c : cases)
    {
        AudioWriteSpec spec{c.format, c.channels, 48000, c.bits};
        // expectedFrames is set after the braces; it is the length writesRf64 judges by, and zero
        // means unknown.
        spec.expectedFrames = c.frames;
        EXPECT_EQ(writesRf64(spec), c.rf64) << static_cast<int>(c.format) << " " << c.channels << "x"
                                            << c.bits << " bits, " << c.frames << " frames";
    }
}

TEST(AudioFileWriter, AnRf64OutputHoldsTheSameSamples)
{
    // The switch forced with a small limit: the same writer path a long recording takes.
    testing::TempDir dir;
    const auto samples = testing::noise(2, 48000, 0.5, 0.7, 3);
    for (const int bits : {8, 16, 24, 32})
    {
        SCOPED_TRACE(bits);
        AudioWriteSpec spec{ExportFormat::wav, 2, 48000, bits};
        spec.expectedFrames = static_cast<std::int64_t>(samples[0].size());
        // Lowering the limit to 16 KiB sends this short noise down the RF64 path. The plain file
        // below is written with the default limit and serves as the reference the RF64 read-back
        // must equal.
        spec.wavSizeLimit = 16 * 1024;
        ASSERT_TRUE(writesRf64(spec));
        const auto rf64 = dir / ("long" + std::to_string(bits) + ".wav");
        std::string error;
        auto writer = AudioFileWriter::create(rf64, spec, error);
        ASSERT_NE(writer, nullptr) << error;
        const auto p = pointers(samples);
        ASSERT_TRUE(writer->write(p.data(), static_cast<int>(samples[0].size())));
        ASSERT_TRUE(writer->close());
        EXPECT_EQ(testing::readFile(rf64).substr(0, 4), "RF64");

        const auto wav = dir / ("plain" + std::to_string(bits) + ".wav");
        writeWithWriter(wav, ExportFormat::wav, bits, samples);
        EXPECT_EQ(testing::readFile(wav).substr(0, 4), "RIFF");
        AudioFileInfo info;
        const auto fromRf64 = readWithReader(rf64, &info);
        EXPECT_EQ(info.formatName, "RF64");
        EXPECT_EQ(info.lengthFrames, static_cast<std::int64_t>(samples[0].size()));
        // The decoded samples are compared, not the bytes, because the two headers differ.
        EXPECT_EQ(fromRf64, readWithReader(wav));
    }
}

TEST(AudioFileWriter, IntegerRoundTripIsBitExact)
{
    struct Case
    {
        ExportFormat format;
        int bits;
    };
    for (const Case c :
         {Case{ExportFormat::wav, 8}, Case{ExportFormat::wav, 16}, Case{ExportFormat::wav, 24},
          Case{ExportFormat::aiff, 8}, Case{ExportFormat::aiff, 16}, Case{ExportFormat::aiff, 24},
          Case{ExportFormat::aiff, 32}, Case{ExportFormat::flac, 16}, Case{ExportFormat::flac, 24}})
    {
        SCOPED_TRACE(std::string(extensionFor(c.format)) + " " + std::to_string(c.bits));
        testing::TempDir dir;
        // At 16 bits, scale is 32768 and top is 32767, so the draws cover every code from -32768
        // to 32767 and each v/scale is a multiple of 1/32768.
        const double scale = std::ldexp(1.0, c.bits - 1);
        const auto top = static_cast<std::int64_t>(scale) - 1;
        // Seeded with the depth, so each case draws the same values on every run.
        std::mt19937 rng(c.bits);
        std::uniform_int_distribution<std::int64_t> dist(-top - 1, top);
        Channels source(2, std::vector<float>(20000));
        for (auto& ch : source)
            for (auto& v : ch)
                v = static_cast<float>(static_cast<double>(dist(rng)) / scale);
        // Pins the extremes: the lowest code (-1.0), the highest code (top/scale), and zero.
        source[0][0] = -1.0f;
        source[0][1] = static_cast<float>(static_cast<double>(top) / scale);
        source[1][0] = 0.0f;
        const auto file = dir / (std::string("rt") + extensionFor(c.format));
        writeWithWriter(file, c.format, c.bits, source);
        AudioFileInfo info;
        const auto back = readWithReader(file, &info);
        // Every listed depth must come back as integer PCM of that same depth, not as float.
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_FALSE(info.floatingPoint);
        EXPECT_EQ(back, source);
    }
}

TEST(AudioFileWriter, SixteenBitSourceThroughWriterIsIdentical)
{
    testing::TempDir dir;
    testing::writeAudio(dir / "src.wav", testing::noise(2, 44100, 1.0, 0.9, 3), 44100,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto source = readWithReader(dir / "src.wav");
    writeWithWriter(dir / "out.wav", ExportFormat::wav, 16, source, 44100);
    // The comparison starts after the first 44 bytes, the length of a minimal PCM WAV header, so
    // everything from there on, samples included, must match byte for byte.
    EXPECT_EQ(testing::readFile(dir / "src.wav").substr(44), testing::readFile(dir / "out.wav").substr(44));
    EXPECT_EQ(readWithReader(dir / "out.wav"), source);
}

// Integer outputs saturate at full scale and never wrap, at every depth.
TEST(AudioFileWriter, IntegerWritesSaturate)
{
    const std::vector<float> input{1.0f, 1.5f, 1e6f, -1.0f, -1.5f, -1e6f, 0.5f};
    for (const auto format : {ExportFormat::wav, ExportFormat::aiff, ExportFormat::flac})
        for (const int bits : possibleBitDepths(format))
        {
            // WAV at 32 bits is float and keeps values beyond full scale;
            // FloatWavKeepsValuesBeyondFullScale checks that case instead.
            if (format == ExportFormat::wav && bits == 32)
                continue; // float
            SCOPED_TRACE(std::string(extensionFor(format)) + " " + std::to_string(bits));
            testing::TempDir dir;
            const auto file = dir / (std::string("sat") + extensionFor(format));
            writeWithWriter(file, format, bits, {input});
            const auto back = readWithReader(file)[0];
            // The largest positive code over the scale, for example 32767/32768 at 16 bits.
            // Negative overloads clamp to exactly -1.0, the lowest code, and 0.5 passes through
            // unchanged.
            const float top = static_cast<float>((std::ldexp(1.0, bits - 1) - 1) / std::ldexp(1.0, bits - 1));
            const std::vector<float> expected{top, top, top, -1.0f, -1.0f, -1.0f, 0.5f};
            EXPECT_EQ(back, expected);
        }
}

TEST(AudioFileWriter, FloatWavKeepsValuesBeyondFullScale)
{
    testing::TempDir dir;
    // 1.5, -2.25, 1e3 and 0.125 are exactly representable as float, so they must read back equal,
    // not merely close.
    const std::vector<float> input{1.5f, -2.25f, 1e3f, 0.125f};
    writeWithWriter(dir / "f.wav", ExportFormat::wav, 32, {input});
    AudioFileInfo info;
    EXPECT_EQ(readWithReader(dir / "f.wav", &info)[0], input);
    EXPECT_TRUE(info.floatingPoint);
    EXPECT_EQ(info.bitsPerSample, 32);
}

// A full disk, simulated by a file-size limit in a child process: the writer must say so from
// write() or close(), never report success.
TEST(AudioFileWriter, FullDiskIsReported)
{
    for (const auto format : {ExportFormat::wav, ExportFormat::aiff, ExportFormat::flac})
    {
        SCOPED_TRACE(extensionFor(format));
        testing::TempDir dir;
        const auto file = dir / (std::string("full") + extensionFor(format));
        const auto samples = testing::noise(2, 48000, 4.0, 0.9, 1);
        // The file-size limit must hit only the child, so the test process and its later files
        // stay unaffected.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0)
        {
            // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of
            // killing the process, so the writer sees the failure the way it would on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            // 64 KiB for both the soft and the hard limit.
            rlimit limit{64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            auto writer = AudioFileWriter::create(file, {format, 2, 48000, 24}, error);
            // _exit ends the child without running the exit handlers and test teardown it
            // inherited. The exit code carries the result: 0 means failure was reported, 1 means
            // success was reported, and 3 means the writer was not created.
            if (!writer)
                _exit(3);
            const auto p = pointers(samples);
            const bool wrote = writer->write(p.data(), static_cast<int>(samples[0].size()));
            const bool closed = writer->close();
            _exit(wrote && closed ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: success reported on a full disk, 3: could not create";
    }
}

} // namespace
} // namespace quorvale::audio

namespace quorvale::audio
{
TEST(AudioFileWriter, IntegerOutputRoundsToTheNearestStep)
{
    // Offsets in fractions of one 16-bit step around a few sample values; each must land on the
    // nearest step (halves to the even one), at every integer depth the check can see.
    struct Case
    {
        double steps;
        int expected;
    };
    const Case cases[] = {{-0.3, 0}, {0.7, 1}, {1.5, 2}, {-1.5, -2}, {2.49, 2}, {-0.7, -1}, {100.2, 100}};
    quorvale::testing::TempDir dir;
    for (const auto format : {ExportFormat::wav, ExportFormat::aiff, ExportFormat::flac})
    {
        Channels samples(1);
        for (const auto& c : cases)
            samples[0].push_back(static_cast<float>(c.steps / 32768.0));
        const auto file = dir / (std::string("round.") + extensionFor(format));
        // The file is written at 16 bits, so each value must land on a whole step.
        writeWithWriter(file, format, 16, samples, 48000);
        // The check reads back through the fixture reader, not through readWithReader.
        const auto back = quorvale::testing::readAudio(file);
        ASSERT_EQ(back[0].size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(std::lround(back[0][i] * 32768.0), cases[i].expected)
                << extensionFor(format) << " " << cases[i].steps << " steps";
    }
}
} // namespace quorvale::audio
