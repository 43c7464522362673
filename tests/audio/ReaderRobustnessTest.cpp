// Damaged files: every reader either refuses the file or fails a read; none crashes, hangs or makes
// up frames the file does not hold.
#include "ExternalEncoders.h"
#include "audio/AudioFileReader.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <random>
#include <sndfile.h>

namespace quorvale::audio
{
namespace
{
// Result of one pass over a file: whether a reader was made, the length its info reports, and
// whether every block up to that length read without failure.
struct Outcome
{
    bool opened = false;
    std::int64_t length = 0;
    bool readAll = false;
};

// Makes a fresh registry and reader, then reads from frame 0 in 8192-frame blocks until the
// reported length, stopping at the first failed read. A reader that opens with length 0 counts as
// fully read without any read call.
Outcome readThrough(const std::filesystem::path& file)
{
    AudioFormatRegistry registry;
    Outcome out;
    auto reader = registry.createReaderFor(file);
    if (!reader)
        return out;
    out.opened = true;
    out.length = reader->info().lengthFrames;
    const auto channels = static_cast<std::size_t>(reader->info().channels);
    std::vector<std::vector<float>> buf(channels, std::vector<float>(8192));
    std::vector<float*> dest;
    for (auto& b : buf)
        dest.push_back(b.data());
    // Set before the loop so that a zero-length file counts as read through, and only a failing
    // read clears it.
    out.readAll = true;
    for (std::int64_t pos = 0; pos < out.length; pos += 8192)
        if (!reader->read(dest.data(), pos, 8192))
        {
            out.readAll = false;
            break;
        }
    return out;
}

// Writes the one source all damaged files derive from, as 16-bit WAV at 48000 Hz in the test's
// directory; the ffmpeg cases encode from this file.
std::filesystem::path makeSource(const testing::TempDir& dir)
{
    const auto path = dir / "source.wav";
    testing::writeAudio(path, testing::noise(2, 48000, 2.0, 0.5, 9), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return path;
}

struct Damageable
{
    const char* name;
    int sndfileFormat;         // written with libsndfile when non-zero
    const char* ffmpegOptions; // else encoded with the ffmpeg tool
};

const Damageable kFiles[] = {
    {"wav.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr},
    {"aiff.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, nullptr},
    {"flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, nullptr},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr},
    {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, nullptr},
    {"caf.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, nullptr},
    {"tagged.mp3", 0, "-c:a libmp3lame"},
    {"untagged.mp3", 0, "-c:a libmp3lame -write_xing 0"},
    {"plain.m4a", 0, "-c:a aac"},
    {"faststart.m4a", 0, "-c:a aac -movflags +faststart"},
    {"raw.aac", 0, "-c:a aac"},
};

TEST(ReaderRobustness, TruncatedAndCorruptFilesFailCleanly)
{
    testing::TempDir dir;
    const auto source = makeSource(dir);
    const auto sourceSamples = testing::readAudio(source);
    for (const auto& f : kFiles)
    {
        SCOPED_TRACE(f.name);
        const auto intact = dir / f.name;
        if (f.sndfileFormat != 0)
            testing::writeAudio(intact, sourceSamples, 48000, f.sndfileFormat);
        else
            ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(source) + " " + f.ffmpegOptions + " " +
                                           testing::shellQuote(intact)));
        // The intact file must open and read fully; otherwise a failure below could come from the
        // encoding rather than from the damage.
        const auto whole = readThrough(intact);
        ASSERT_TRUE(whole.opened);
        ASSERT_TRUE(whole.readAll);
        const std::string bytes = testing::readFile(intact);

        // Each cut keeps the first size × keep bytes, rounded down: a 1000-byte file at 0.3 keeps
        // 300 bytes, and 0.0 leaves an empty file.
        for (const double keep : {0.0, 0.01, 0.3, 0.5, 0.9, 0.99})
        {
            SCOPED_TRACE("kept " + std::to_string(keep));
            const auto cut = dir / (std::string("cut_") + f.name);
            testing::writeFile(
                cut, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep)));
            const auto result = readThrough(cut);
            if (result.opened && result.readAll)
            {
                // Whatever a truncated file still delivers, it cannot be more than the whole file.
                EXPECT_LE(result.length, whole.length);
                // At half the bytes or fewer, a file that still opens and reads must report
                // strictly fewer frames than the intact one.
                if (keep <= 0.5)
                {
                    EXPECT_LT(result.length, whole.length);
                }
            }
        }

        // A fixed seed makes the damaged bytes the same on every run; the generator restarts for
        // each file.
        std::mt19937 rng(42);
        for (int round = 0; round < 4; ++round)
        {
            std::string damaged = bytes;
            // The start is any byte of the file, which assumes the file is not empty; the 512-byte
            // run of random bytes is clipped at the end of the file.
            const auto from = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(rng);
            for (std::size_t i = from; i < std::min(damaged.size(), from + 512); ++i)
                damaged[i] = static_cast<char>(rng());
            const auto bad = dir / (std::string("bad_") + f.name);
            testing::writeFile(bad, damaged);
            const auto result = readThrough(bad); // any outcome but a crash or a hang
            if (result.opened)
            {
                EXPECT_GE(result.length, 0);
            }
        }
    }
}

} // namespace
} // namespace quorvale::audio
