// Compressed streams whose stated length is wrong, and damaged streams the decoding libraries would
// talk about: the length is what decodes, a stream broken in the middle still fails, and nothing of
// the libraries' own reaches standard error.
#include "ExternalEncoders.h"
#include "audio/AudioFileReader.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

namespace quorvale::audio
{
namespace
{
namespace fs = std::filesystem;

// One Ogg page: the offset where its header starts and its full length, header and body together.
struct Page
{
    std::size_t offset;
    std::size_t size;
};

// Splits bytes into Ogg pages by reading their headers. Each header has 27 fixed bytes, a segment
// count at byte 26, then that many lacing bytes whose sum is the body length. For example, lacing
// bytes 255 and 10 give 27 + 2 + 265 = 294 bytes. A page not starting with "OggS" throws, and
// fewer than 27 trailing bytes end the walk without adding a page.
std::vector<Page> oggPages(const std::string& bytes)
{
    std::vector<Page> pages;
    for (std::size_t at = 0; at + 27 <= bytes.size();)
    {
        if (bytes.compare(at, 4, "OggS") != 0)
            throw std::runtime_error("not an Ogg page");
        const auto segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += static_cast<unsigned char>(bytes[at + 27 + i]);
        pages.push_back({at, size});
        at += size;
    }
    return pages;
}

// Computes the page checksum bit by bit, most significant bit first, starting from zero with no
// final inversion. The caller must pass the page with its checksum field zeroed.
std::uint32_t oggCrc(const std::string& page)
{
    std::uint32_t crc = 0;
    for (const char ch : page)
    {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(ch)) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// Moves the last page's granule position `extra` frames on and writes the page's checksum anew, as
// an encoder that misstates the length would have written it.
std::string overstateLength(std::string bytes, std::int64_t extra)
{
    // Only the last page changes, since the test takes its granule position as the stream's stated
    // end.
    const auto last = oggPages(bytes).back();
    std::int64_t granule = 0;
    // The granule position is the 8 bytes at offset 6, read and written here in host byte order.
    std::memcpy(&granule, bytes.data() + last.offset + 6, 8);
    granule += extra;
    std::memcpy(bytes.data() + last.offset + 6, &granule, 8);
    // The checksum field at offset 22 is cleared before summing, because the checksum is computed
    // over the page with that field as zeros.
    std::memset(bytes.data() + last.offset + 22, 0, 4);
    const std::uint32_t crc = oggCrc(bytes.substr(last.offset, last.size));
    std::memcpy(bytes.data() + last.offset + 22, &crc, 4);
    return bytes;
}

// Frames libsndfile decodes from the file, reading until it stops.
std::int64_t framesThatDecode(const fs::path& file)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    // -1 marks a file libsndfile would not open.
    if (sf == nullptr)
        return -1;
    // Holds 4096 interleaved frames for all channels.
    std::vector<float> buffer(4096 * static_cast<std::size_t>(info.channels));
    std::int64_t total = 0;
    // Reads until sf_readf_float returns 0 or less, so a failed read ends the count the same way
    // end of stream does.
    for (sf_count_t got; (got = sf_readf_float(sf, buffer.data(), 4096)) > 0;)
        total += got;
    sf_close(sf);
    return total;
}

// opened means a reader was created, length is the frame count the reader reports, and readAll
// means every read across that length succeeded.
struct ReadOutcome
{
    bool opened = false;
    std::int64_t length = 0;
    bool readAll = false;
};

ReadOutcome readThrough(const fs::path& file)
{
    ReadOutcome out;
    auto reader = AudioFormatRegistry().createReaderFor(file);
    if (!reader)
        return out;
    out.opened = true;
    out.length = reader->info().lengthFrames;
    // One 65536-frame buffer per channel, reused for every chunk.
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(reader->info().channels),
                                            std::vector<float>(65536));
    std::vector<float*> dest;
    for (auto& b : buffers)
        dest.push_back(b.data());
    out.readAll = true;
    // Reads 65536-frame chunks from frame 0 while at < length. The first failed read ends the loop
    // with readAll false. A length of 0 performs no read and leaves readAll true.
    for (std::int64_t at = 0; at < out.length && out.readAll; at += 65536)
        out.readAll = reader->read(dest.data(), at, 65536);
    return out;
}

// Everything written on file descriptor 2 while `work` runs.
template <typename Work> std::string standardErrorOf(Work&& work)
{
    testing::TempDir dir;
    const auto capture = dir / "stderr";
    // Flushing before the swap keeps earlier buffered stderr text out of the capture, and flushing
    // after the work keeps this run's text in it.
    std::fflush(stderr);
    // dup keeps a copy of the real stderr so it can be put back once work returns.
    const int saved = dup(2);
    const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the capture file, so the extra descriptor is no longer needed.
    close(fd);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return testing::readFile(capture);
}

TEST(CompressedStreams, AnOggStreamThatOverstatesItsLengthReadsToItsRealEnd)
{
    testing::TempDir dir;
    const auto source = testing::noise(2, 48000, 3.0, 0.4, 21);
    for (const auto& [name, format] : std::vector<std::pair<std::string, int>>{
             {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS}})
    {
        SCOPED_TRACE(name);
        const auto whole = dir / name;
        testing::writeAudio(whole, source, 48000, format);
        const auto wholeRead = readThrough(whole);
        ASSERT_TRUE(wholeRead.readAll);

        const auto over = dir / ("over_" + name);
        // The copy states 5806 more frames than the encoder wrote, which leaves the decoders alone
        // to find the real end.
        testing::writeFile(over, overstateLength(testing::readFile(whole), 5806));
        SF_INFO stated{};
        // sf_open fills stated.frames with the length the altered stream claims.
        SNDFILE* sf = sf_open(over.c_str(), SFM_READ, &stated);
        ASSERT_NE(sf, nullptr);
        sf_close(sf);
        const auto decodes = framesThatDecode(over);
        ASSERT_LT(decodes, stated.frames) << "the fixture must state more than decodes";

        const auto r = readThrough(over);
        ASSERT_TRUE(r.opened);
        // The reader must report what actually decodes rather than the stated length.
        EXPECT_EQ(r.length, decodes);
        EXPECT_TRUE(r.readAll) << "a stream that decodes is never refused for its stated length";
        // Overstating must not make the reader report fewer frames than it does for the intact
        // file.
        EXPECT_GE(r.length, wholeRead.length);
    }
}

TEST(CompressedStreams, AnOggStreamBrokenInTheMiddleStillFails)
{
    testing::TempDir dir;
    const auto source = testing::noise(2, 48000, 3.0, 0.4, 22);
    for (const auto& [name, format] : std::vector<std::pair<std::string, int>>{
             {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS}})
    {
        SCOPED_TRACE(name);
        const auto whole = dir / name;
        testing::writeAudio(whole, source, 48000, format);
        const auto bytes = testing::readFile(whole);
        const auto wholeRead = readThrough(whole);
        const auto pages = oggPages(bytes);
        // With at least 7 pages, the removed page is at index 3 or later and has pages after it.
        ASSERT_GT(pages.size(), 6u);

        // A page missing in the middle: the stream states its full length but cannot deliver it.
        const auto middle = pages[pages.size() / 2];
        const auto holed = dir / ("hole_" + name);
        // Drops exactly the middle page's bytes and keeps everything before and after it.
        testing::writeFile(holed, bytes.substr(0, middle.offset) + bytes.substr(middle.offset + middle.size));
        const auto hole = readThrough(holed);
        if (hole.opened)
        {
            // Opening may fail. If the file does open, the reader must not both read through and
            // report the intact length.
            EXPECT_FALSE(hole.readAll && hole.length == wholeRead.length) << "the gap must not go unnoticed";
        }
        if (hole.opened && hole.readAll)
        {
            EXPECT_LT(hole.length, wholeRead.length);
        }

        // The same hole with the length overstated on top: still not taken for a whole stream.
        const auto both = dir / ("hole_over_" + name);
        testing::writeFile(both, overstateLength(testing::readFile(holed), 5806));
        const auto holeOver = readThrough(both);
        if (holeOver.opened && holeOver.readAll)
        {
            EXPECT_LT(holeOver.length, wholeRead.length);
        }

        // Cut off: whatever it delivers is less than the whole.
        const auto cut = dir / ("cut_" + name);
        // Keeps the first 60 % of the bytes.
        testing::writeFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
        const auto cutRead = readThrough(cut);
        if (cutRead.opened && cutRead.readAll)
        {
            EXPECT_LT(cutRead.length, wholeRead.length);
        }
    }
}

TEST(CompressedStreams, Mp3ReadsTheSamplesLibsndfileDecodes)
{
    testing::TempDir dir;
    // A 1.1 s tone followed by 1.3 s of noise, stereo at 44100 Hz.
    const auto source =
        testing::concat(testing::sine(2, 44100, 1.1, 700, 0.6), testing::noise(2, 44100, 1.3, 0.5, 4));
    testing::writeAudio(dir / "src.wav", source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A variable-rate stereo encode at quality 2.
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(dir / "src.wav") + " -c:a libmp3lame -q:a 2 " +
                                   testing::shellQuote(dir / "vbr.mp3")));
    // A mono constant-rate encode at 128 kbit/s from the same source.
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(dir / "src.wav") +
                                   " -ac 1 -c:a libmp3lame -b:a 128k " +
                                   testing::shellQuote(dir / "mono.mp3")));
    for (const char* name : {"vbr.mp3", "mono.mp3"})
    {
        SCOPED_TRACE(name);
        const auto file = dir / name;
        auto reader = AudioFormatRegistry().createReaderFor(file);
        ASSERT_NE(reader, nullptr);
        double rate = 0;
        // readAudio also fills in the rate; the reader must agree with it on channel count, rate
        // and length.
        const auto expected = testing::readAudio(file, &rate);
        ASSERT_EQ(reader->info().channels, static_cast<int>(expected.size()));
        EXPECT_EQ(reader->info().sampleRate, rate);
        EXPECT_EQ(reader->info().formatName, "MP3");
        ASSERT_EQ(reader->info().lengthFrames, static_cast<std::int64_t>(expected[0].size()));
        testing::Channels back(expected.size(), std::vector<float>(expected[0].size()));
        std::vector<float*> dest;
        for (auto& c : back)
            dest.push_back(c.data());
        // One read of the whole length from frame 0 must equal the reference exactly, sample for
        // sample.
        ASSERT_TRUE(reader->read(dest.data(), 0, static_cast<int>(expected[0].size())));
        EXPECT_EQ(back, expected);
        // A seek lands on the samples of reading through (to the last bit or so of the synthesis
        // filter), also in the variable-rate stretch of the tone where frames lean far back on the
        // bit reservoir.
        std::vector<float*> one;
        std::vector<std::vector<float>> tail(expected.size(), std::vector<float>(1000));
        for (auto& c : tail)
            one.push_back(c.data());
        // Seeks jump forward and back, and 33333 is read again last, after reads elsewhere.
        for (const std::int64_t at : {33333, 20000, 70001, 1500, 33333})
        {
            ASSERT_TRUE(reader->read(one.data(), at, 1000));
            // Each sample may differ from the through-read by at most 1e-6.
            for (std::size_t c = 0; c < expected.size(); ++c)
                for (std::size_t i = 0; i < tail[c].size(); ++i)
                    ASSERT_NEAR(tail[c][i], expected[c][static_cast<std::size_t>(at) + i], 1e-6)
                        << "channel " << c << " frame " << at + static_cast<std::int64_t>(i);
        }
    }
}

TEST(CompressedStreams, ADamagedMp3LeavesTheTerminalToUs)
{
    testing::TempDir dir;
    testing::writeAudio(dir / "src.wav", testing::noise(2, 44100, 3.0, 0.5, 8), 44100,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(testing::runFfmpeg("-i " + testing::shellQuote(dir / "src.wav") + " -c:a libmp3lame " +
                                   testing::shellQuote(dir / "whole.mp3")));
    const auto bytes = testing::readFile(dir / "whole.mp3");
    const auto damaged = dir / "damaged.mp3";
    // Keeps the first 90 % of the file.
    testing::writeFile(damaged, bytes.substr(0, bytes.size() * 9 / 10));

    // The decoding library does talk about this file when left to itself.
    const auto libraryTalk = standardErrorOf(
        [&]
        {
            SF_INFO info{};
            if (SNDFILE* sf = sf_open(damaged.c_str(), SFM_READ, &info))
                sf_close(sf);
        });
    // Finding "Xing" in the capture shows the redirection does catch what the library writes.
    ASSERT_NE(libraryTalk.find("Xing"), std::string::npos) << libraryTalk;

    ReadOutcome outcome;
    const auto ours = standardErrorOf([&] { outcome = readThrough(damaged); });
    // Reading the same file through our reader must write nothing at all to descriptor 2.
    EXPECT_EQ(ours, "");
    EXPECT_TRUE(outcome.opened);
    // The reader is required to open the file, so the expected failure has to come from a read.
    EXPECT_FALSE(outcome.readAll) << "a stream cut short still fails";
}

} // namespace
} // namespace quorvale::audio
