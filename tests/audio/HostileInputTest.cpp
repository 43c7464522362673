// Small files that once made a reader misbehave, each found by the audio fuzz target
// (fuzz/AudioRegistryFuzzer.cpp) and kept here as its bytes.
#include "ExternalEncoders.h"
#include "audio/AudioFileReader.h"
#include "audio/AudioMetadata.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sndfile.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvale::audio
{
namespace
{
struct Opening
{
    bool finished = false; // the child exited normally
    bool refused = false;
    long risenKiB = 0; // how far the peak resident memory rose above this process's peak
};

// Runs `open` (true when it refused the file) in a child process, so that its peak memory is its own
// and a hang cannot stop the tests. The child starts with this process's pages; only a rise above this
// process's own peak counts.
template <typename Open> Opening openInChild(Open&& open)
{
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    const pid_t child = fork();
    if (child == 0)
    {
        alarm(30); // a child that hangs ends here, and does not count as finished
        _exit(open() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    Opening result;
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
        return result;
    result.finished = true;
    result.refused = WEXITSTATUS(status) == 0;
    result.risenKiB = usage.ru_maxrss - own.ru_maxrss;
    return result;
}

TEST(HostileInput, AClaimedGiantTagIsNeverAllocated)
{
    // A WAV header libsndfile refuses, whose INFO list holds a tag claiming 707 MB in a 33-byte file.
    // FFmpeg, asked next, allocated and cleared the claimed size before it noticed the file ends.
    const std::string bytes("RIFF\x06\x04\x00\x00WAVELIST\x1a\x00\x01\xadINFOIISFTS***", 33);
    testing::TempDir dir;
    const auto file = dir / "giant-tag.wav";
    testing::writeFile(file, bytes);

    const auto reading = openInChild([&] { return AudioFormatRegistry().createReaderFor(file) == nullptr; });
    ASSERT_TRUE(reading.finished);
    EXPECT_TRUE(reading.refused);
    EXPECT_LT(reading.risenKiB, 256 * 1024) << "opening took " << reading.risenKiB / 1024 << " MiB more";
    // Rendering reads the source's tags through FFmpeg too.
    const auto tags = openInChild([&] { return readAudioMetadata(file).empty(); });
    ASSERT_TRUE(tags.finished);
    EXPECT_TRUE(tags.refused);
    EXPECT_LT(tags.risenKiB, 256 * 1024) << "reading the tags took " << tags.risenKiB / 1024 << " MiB more";
}

// A mono 16-bit WAVE file with a LIST chunk holding `listBody`, then four frames.
std::string waveWithList(const std::string& listBody)
{
    const auto le32 = [](std::uint32_t v)
    {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string body = "WAVE";
    body += "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) +
            std::string("\x02\x00\x10\x00", 4);
    body += "LIST" + le32(static_cast<std::uint32_t>(listBody.size())) + listBody;
    body += "data" + le32(8) + std::string(8, '\x10');
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(HostileInput, AListChunkThatTrapsLibsndfileIsRefusedAtOnce)
{
    // Found by fuzzing: libsndfile 1.2 takes an unknown LIST sub-chunk's size of 2 GiB or more as a
    // step backwards and parses the same bytes for ever, inside sf_open (a known, unfixed fault of the
    // library). Such a file is refused before libsndfile sees it.
    testing::TempDir dir;
    const std::string trap =
        std::string("INFO") + "IS\x03\xbd" + std::string("\xf4\xff\xff\xff", 4) + std::string(14, 'x');
    const auto file = dir / "trap.wav";
    testing::writeFile(file, waveWithList(trap));
    const auto reading = openInChild([&] { return AudioFormatRegistry().createReaderFor(file) == nullptr; });
    ASSERT_TRUE(reading.finished) << "opening the file did not return";
    EXPECT_TRUE(reading.refused);
    const auto tags = openInChild([&] { return readAudioMetadata(file).empty(); });
    ASSERT_TRUE(tags.finished) << "reading the tags did not return";

    // The same list with a sub-chunk of an ordinary size reads as usual.
    const std::string ordinary =
        std::string("INFO") + "IS\x03\xbd" + std::string("\x0e\x00\x00\x00", 4) + std::string(14, 'x');
    const auto fine = dir / "ordinary.wav";
    testing::writeFile(fine, waveWithList(ordinary));
    const auto reader = AudioFormatRegistry().createReaderFor(fine);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->info().lengthFrames, 4);
}

// Everything written on file descriptor 2 while `work` runs.
template <typename Work> std::string standardErrorOf(Work&& work)
{
    testing::TempDir dir;
    const auto capture = dir / "stderr";
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return testing::readFile(capture);
}

// Frames read through the registry, front to back; nothing when the file is refused or a read fails.
std::optional<std::int64_t> framesReadThrough(const std::filesystem::path& file)
{
    const auto reader = AudioFormatRegistry().createReaderFor(file);
    if (!reader)
        return std::nullopt;
    const auto& info = reader->info();
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(info.channels),
                                            std::vector<float>(4096));
    std::vector<float*> dest;
    for (auto& b : buffers)
        dest.push_back(b.data());
    for (std::int64_t at = 0; at < info.lengthFrames; at += 4096)
        if (!reader->read(dest.data(), at, 4096))
            return std::nullopt;
    return info.lengthFrames;
}

// An 8 kHz mono 16-bit tone of `seconds` written as tone.wav in `dir`, and that tone encoded by FFmpeg
// as a 16 kb/s MP3 with the extra `options`; empty when FFmpeg fails.
std::string toneAsMp3(const testing::TempDir& dir, double seconds, const std::string& options)
{
    const auto wav = dir / "tone.wav";
    testing::writeAudio(wav, testing::sine(1, 8000, seconds, 440.0, 0.5), 8000,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto mp3 = dir / "encoded.mp3";
    if (!testing::runFfmpeg("-i " + testing::shellQuote(wav) + " -c:a libmp3lame -b:a 16k " + options + " " +
                            testing::shellQuote(mp3)))
        return {};
    return testing::readFile(mp3);
}

TEST(HostileInput, MpegFilesLibsndfileWouldDecodeLeaveTheTerminalToUs)
{
    // libsndfile's MPEG decoder talks on standard error about what it cannot parse, so MPEG audio must
    // reach the quiet decoders only. The fuzzer found three ways past that. libsndfile, opened by name,
    // hands any "*.mp3" it cannot place by content to that decoder (here with a tag that runs past the
    // file's end). It also takes any file that starts with an ID3v2 tag for MPEG, whatever follows.
    // And a version 2.3 tag with the footer flag set (only version 2.4 defines it) was skipped 10
    // bytes too far, so the stream behind it went to libsndfile, which talked about the fuzzer's
    // damaged stream and fails to read this one through.
    testing::TempDir dir;
    const std::string mp3 = toneAsMp3(dir, 0.5, "-write_xing 0");
    const std::string stated = toneAsMp3(dir, 0.5, ""); // its length in a Xing header
    ASSERT_FALSE(mp3.empty() || stated.empty());
    const std::string wav = testing::readFile(dir / "tone.wav");

    struct Case
    {
        const char* name;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        // Still an MP3 to every decoder, once it finds the first frame.
        {"bytes-before-the-first-frame.mp3", std::string(7, '\0') + mp3, true},
        // An ID3v2 tag claiming 256 MB.
        {"tag-past-the-end.mp3", std::string("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + mp3, false},
        {"not-audio.mp3", std::string(300, 'x'), false},
        // A tag, then bytes no decoder knows before the frames: libsndfile took it for MPEG all the same.
        {"tag-then-junk.audio", std::string("ID3\x04\x00\x00\x00\x00\x00\x00#\xfe\xff\xff\xb7", 15) + stated,
         true},
        {"stray-tag-flag.audio",
         std::string("ID3\x03\x00\x10\x00\x00\x00\x00", 10) + stated + std::string(64, '\0'), true},
        // Placed by its content, whatever its name.
        {"a-wave-file.mp3", wav, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        testing::writeFile(file, c.bytes);
        std::optional<std::int64_t> frames;
        const auto talk = standardErrorOf(
            [&]
            {
                frames = framesReadThrough(file);
                (void)readAudioMetadata(file);
            });
        EXPECT_EQ(talk, "");
        EXPECT_EQ(frames.has_value(), c.opens);
        if (frames && c.opens)
        {
            // The tone's 4000 frames, plus the encoder's delay and padding where no header says them.
            EXPECT_GE(*frames, 4000);
            EXPECT_LE(*frames, 4000 + 2 * 1152);
        }
    }
}

TEST(HostileInput, AFirstFrameReachingBackBeforeTheStreamReadsTheSameAfterARewind)
{
    // Found by fuzzing: an MPEG frame's data may begin in the frames before it (the bit reservoir). A
    // first frame that says so, on the stream's first read, has nothing to draw on and comes out
    // silent; after a rewind, the decoder still held the reservoir of the stream's last frames, and the
    // same frame decoded from those. The start must read the same however often it is read.
    testing::TempDir dir;
    std::string mp3 = toneAsMp3(dir, 1.0, "-id3v2_version 0");
    // The length header's frame, then the first frame of sound: MPEG 2.5 layer III at 8 kHz without a
    // checksum, so its side information starts with the 8 bits that say how far back its data begins.
    ASSERT_GE(mp3.size(), 600u);
    const auto byte = [&](std::size_t i)
    {
        return static_cast<unsigned char>(mp3[i]);
    };
    ASSERT_EQ(byte(0), 0xff);
    ASSERT_EQ(byte(1), 0xe3) << "MPEG 2.5 layer III, no checksum";
    ASSERT_EQ((byte(2) >> 2) & 3, 2) << "8 kHz";
    constexpr int kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const std::size_t second = 72 * kbps[byte(2) >> 4] * 1000 / 8000 + ((byte(2) >> 1) & 1);
    ASSERT_EQ(byte(second), 0xff);
    ASSERT_EQ(byte(second + 1), 0xe3);
    mp3[second + 4] = static_cast<char>(0xff);
    const auto file = dir / "reaches-back.mp3";
    testing::writeFile(file, mp3);

    const auto reader = AudioFormatRegistry().createReaderFor(file);
    ASSERT_NE(reader, nullptr);
    const auto& info = reader->info();
    ASSERT_EQ(info.channels, 1);
    constexpr int block = 4096;
    std::vector<float> first(block), again(block, 1234.5f), rest(block);
    float* firstOut[] = {first.data()};
    float* againOut[] = {again.data()};
    float* restOut[] = {rest.data()};
    ASSERT_TRUE(reader->read(firstOut, 0, block));
    for (std::int64_t at = block; at < info.lengthFrames; at += block)
        ASSERT_TRUE(reader->read(restOut, at, block));
    ASSERT_TRUE(reader->read(againOut, 0, block));
    EXPECT_EQ(std::memcmp(first.data(), again.data(), sizeof(float) * block), 0);
    // And from the middle back to the start.
    ASSERT_TRUE(reader->read(restOut, info.lengthFrames / 2, block));
    ASSERT_TRUE(reader->read(againOut, 0, block));
    EXPECT_EQ(std::memcmp(first.data(), again.data(), sizeof(float) * block), 0);
}

} // namespace
} // namespace quorvale::audio
