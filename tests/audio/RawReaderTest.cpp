// Uncompressed integer PCM is read as stored and converted by our own code. Every sample must equal
// what libsndfile's float reading gives, bit for bit, for each container, byte order, depth and
// channel count, also after seeks and for reads that end inside the file.
#include "audio/AudioFileReader.h"
#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sndfile.h>

namespace quorvale::audio
{
namespace
{

struct Container
{
    const char* name;
    int type;
    int endian;
};

std::vector<int> subtypesFor(const Container& container)
{
    std::vector<int> out;
    for (const int subtype :
         {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32})
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = container.type | subtype | container.endian;
        if (sf_format_check(&info))
            out.push_back(subtype);
    }
    return out;
}

// Random samples over the whole integer range, with both extremes and zero.
std::vector<int> randomSamples(std::mt19937& rng, std::size_t count)
{
    std::uniform_int_distribution<int> dist(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    std::vector<int> out(count);
    for (auto& s : out)
        s = dist(rng);
    out[0] = std::numeric_limits<int>::min();
    out[1] = std::numeric_limits<int>::max();
    out[2] = 0;
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(RawReader, EveryIntegerLayoutReadsAsLibsndfileReadsIt)
{
    testing::TempDir dir;
    std::mt19937 rng(9);
    const Container containers[] = {
        {"WAV", SF_FORMAT_WAV, 0},
        {"RIFX", SF_FORMAT_WAV, SF_ENDIAN_BIG},
        {"WAVEX", SF_FORMAT_WAVEX, 0},
        {"AIFF", SF_FORMAT_AIFF, 0},
        {"AIFF little-endian", SF_FORMAT_AIFF, SF_ENDIAN_LITTLE},
        {"W64", SF_FORMAT_W64, 0},
        {"RF64", SF_FORMAT_RF64, 0},
        {"CAF", SF_FORMAT_CAF, 0},
        {"CAF little-endian", SF_FORMAT_CAF, SF_ENDIAN_LITTLE},
    };
    // Several raw chunks and a short tail; even, as libsndfile counts the pad byte of an odd-sized
    // 8-bit AIFF sound chunk as a frame.
    constexpr sf_count_t kFrames = 40'002;
    const AudioFormatRegistry registry;
    for (const auto& container : containers)
    {
        const auto subtypes = subtypesFor(container);
        EXPECT_GE(subtypes.size(), 3u) << container.name;
        for (const int subtype : subtypes)
            for (const int channels : {1, 2, 3})
            {
                SCOPED_TRACE(std::string(container.name) + ", subtype " + std::to_string(subtype) + ", " +
                             std::to_string(channels) + " channels");
                const auto file = dir / "raw.audio";
                SF_INFO info{};
                info.channels = channels;
                info.samplerate = 44100;
                info.format = container.type | subtype | container.endian;
                SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
                ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
                const auto written = randomSamples(rng, static_cast<std::size_t>(kFrames * channels));
                ASSERT_EQ(sf_writef_int(out, written.data(), kFrames), kFrames);
                sf_close(out);

                // The reference: libsndfile's own float conversion, de-interleaved.
                SF_INFO readInfo{};
                SNDFILE* in = sf_open(file.c_str(), SFM_READ, &readInfo);
                ASSERT_NE(in, nullptr);
                ASSERT_EQ(readInfo.frames, kFrames);
                std::vector<float> interleaved(static_cast<std::size_t>(kFrames * channels));
                ASSERT_EQ(sf_readf_float(in, interleaved.data(), kFrames), kFrames);
                sf_close(in);
                std::vector<std::vector<float>> expected(
                    static_cast<std::size_t>(channels),
                    std::vector<float>(static_cast<std::size_t>(kFrames)));
                for (std::size_t i = 0; i < static_cast<std::size_t>(kFrames); ++i)
                    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
                        expected[c][i] = interleaved[i * static_cast<std::size_t>(channels) + c];

                auto reader = registry.createReaderFor(file);
                ASSERT_NE(reader, nullptr);
                ASSERT_EQ(reader->info().lengthFrames, kFrames);
                // Sequential reads of uneven sizes, then seeks back and forth, some running past the end.
                const std::pair<std::int64_t, int> reads[] = {
                    {0, 17}, {17, 20000}, {20017, 19984}, {5, 3}, {39000, 2000}, {12345, 1}, {30000, 10003}};
                for (const auto& [start, count] : reads)
                {
                    std::vector<std::vector<float>> got(
                        static_cast<std::size_t>(channels),
                        std::vector<float>(static_cast<std::size_t>(count), -7.0f));
                    std::vector<float*> dest;
                    for (auto& g : got)
                        dest.push_back(g.data());
                    ASSERT_TRUE(reader->read(dest.data(), start, count));
                    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
                    {
                        std::vector<float> want(static_cast<std::size_t>(count), 0.0f);
                        const auto inFile = std::min<std::int64_t>(count, kFrames - start);
                        std::copy_n(expected[c].begin() + start, inFile, want.begin());
                        ASSERT_TRUE(sameBits(got[c], want))
                            << "read of " << count << " at " << start << ", channel " << c;
                    }
                }
            }
    }
}

} // namespace quorvale::audio
