// The writer hands WAV and AIFF integer samples to libsndfile already in the file's byte layout.
// The files must be exactly those that libsndfile's own integer path writes from the same quantised
// samples, for every format, depth, channel count and block pattern.
#include "audio/AudioFileWriter.h"
#include "audio/PcmPacking.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <random>
#include <sndfile.h>

namespace quorvale::audio
{
namespace
{

// The samples quantised as defined: nearest step, halves to even, saturating, NaN to zero.
std::int32_t definedStep(float x, int bits)
{
    const double scale = std::ldexp(1.0, bits - 1);
    double v = std::nearbyint(static_cast<double>(x) * scale);
    v = std::isnan(v) ? 0.0 : std::clamp(v, -scale, scale - 1.0);
    return static_cast<std::int32_t>(v);
}

int sndfileFormat(ExportFormat format, int bits)
{
    const int container = format == ExportFormat::wav ? SF_FORMAT_WAV : SF_FORMAT_AIFF;
    switch (bits)
    {
    case 8:
        return container | (format == ExportFormat::wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8);
    case 16:
        return container | SF_FORMAT_PCM_16;
    case 24:
        return container | SF_FORMAT_PCM_24;
    default:
        return container | SF_FORMAT_PCM_32;
    }
}

// The reference: libsndfile's integer conversion fed the defined steps left-aligned in 32 bits.
void writeReference(const std::filesystem::path& file, ExportFormat format, int bits,
                    const std::vector<std::vector<float>>& samples, const std::vector<int>& blocks)
{
    SF_INFO info{};
    info.channels = static_cast<int>(samples.size());
    info.samplerate = 44100;
    info.format = sndfileFormat(format, bits);
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const std::size_t channels = samples.size();
    std::size_t position = 0;
    for (const int block : blocks)
    {
        std::vector<int> interleaved(static_cast<std::size_t>(block) * channels);
        for (std::size_t i = 0; i < static_cast<std::size_t>(block); ++i)
            for (std::size_t c = 0; c < channels; ++c)
                interleaved[i * channels + c] = static_cast<int>(
                    static_cast<std::uint32_t>(definedStep(samples[c][position + i], bits)) << (32 - bits));
        ASSERT_EQ(sf_writef_int(sf, interleaved.data(), block), block);
        position += static_cast<std::size_t>(block);
    }
    ASSERT_EQ(sf_close(sf), 0);
}

void writeOurs(const std::filesystem::path& file, ExportFormat format, int bits,
               const std::vector<std::vector<float>>& samples, const std::vector<int>& blocks)
{
    std::string error;
    auto writer =
        AudioFileWriter::create(file, {format, static_cast<int>(samples.size()), 44100, bits}, error);
    ASSERT_NE(writer, nullptr) << error;
    std::size_t position = 0;
    for (const int block : blocks)
    {
        std::vector<const float*> pointers;
        for (const auto& channel : samples)
            pointers.push_back(channel.data() + position);
        ASSERT_TRUE(writer->write(pointers.data(), block));
        position += static_cast<std::size_t>(block);
    }
    ASSERT_TRUE(writer->close());
}

std::vector<char> bytesOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Random samples beyond full scale on both sides, plus the values where rounding, saturation and
// byte order show: half steps at several depths, the limits, zeros of both signs, infinities, NaN.
std::vector<float> hardSamples(std::mt19937& rng, std::size_t count)
{
    std::uniform_real_distribution<float> uniform(-1.2f, 1.2f);
    std::vector<float> out(count);
    for (auto& s : out)
        s = uniform(rng);
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             0.99999994f,
                             std::ldexp(1.0f, -24),
                             std::ldexp(1.5f, -23),
                             -std::ldexp(2.5f, -23),
                             std::ldexp(0.5f, -15),
                             -std::ldexp(1.5f, -15),
                             std::ldexp(0.5f, -7),
                             -std::ldexp(127.5f, -7),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::denorm_min(),
                             3e38f,
                             -3e38f};
    for (std::size_t i = 0; i < std::size(special) && i * 31 < count; ++i)
        out[i * 31] = special[i];
    return out;
}

} // namespace

TEST(PcmWriter, FilesEqualLibsndfilesOwnIntegerPath)
{
    testing::TempDir dir;
    std::mt19937 rng(3);
    // Even frame counts: an odd-sized 8-bit AIFF sound chunk gets a header repair of its own, which
    // the reference here does not make (the next test covers it).
    const std::vector<std::vector<int>> blockPatterns = {
        {65536, 65536, 1234}, {1, 7, 16384, 16385, 3}, {4002}};
    for (const auto format : {ExportFormat::wav, ExportFormat::aiff})
        for (const int bits : {8, 16, 24, 32})
        {
            if (format == ExportFormat::wav && bits == 32)
                continue; // 32-bit WAV is float
            for (const int channels : {1, 2, 3})
                for (const auto& blocks : blockPatterns)
                {
                    SCOPED_TRACE(std::string(format == ExportFormat::wav ? "WAV " : "AIFF ") +
                                 std::to_string(bits) + " bits, " + std::to_string(channels) + " channels, " +
                                 std::to_string(blocks.size()) + " blocks");
                    std::size_t frames = 0;
                    for (const int b : blocks)
                        frames += static_cast<std::size_t>(b);
                    std::vector<std::vector<float>> samples;
                    for (int c = 0; c < channels; ++c)
                        samples.push_back(hardSamples(rng, frames));
                    const auto ext = format == ExportFormat::wav ? ".wav" : ".aiff";
                    writeReference(dir / (std::string("reference") + ext), format, bits, samples, blocks);
                    writeOurs(dir / (std::string("ours") + ext), format, bits, samples, blocks);
                    const auto expected = bytesOf(dir / (std::string("reference") + ext));
                    const auto got = bytesOf(dir / (std::string("ours") + ext));
                    ASSERT_EQ(got.size(), expected.size());
                    const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
                    ASSERT_TRUE(mismatch.first == got.end())
                        << "first difference at byte " << (mismatch.first - got.begin());
                }
        }
}

// libsndfile would count the pad byte of an odd-sized 8-bit AIFF sound chunk as a frame; the written
// file must read back exactly the frames written.
TEST(PcmWriter, OddSizedEightBitAiffReadsBackItsOwnFrames)
{
    testing::TempDir dir;
    std::mt19937 rng(5);
    for (const int channels : {1, 3})
    {
        std::vector<std::vector<float>> samples;
        for (int c = 0; c < channels; ++c)
            samples.push_back(hardSamples(rng, 4001));
        const auto file = dir / ("odd" + std::to_string(channels) + ".aiff");
        writeOurs(file, ExportFormat::aiff, 8, samples, {4000, 1});
        SF_INFO info{};
        SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr);
        ASSERT_EQ(info.frames, 4001);
        std::vector<int> back(static_cast<std::size_t>(4001 * channels));
        ASSERT_EQ(sf_readf_int(sf, back.data(), 4001), 4001);
        sf_close(sf);
        for (std::size_t i = 0; i < 4001; ++i)
            for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
                ASSERT_EQ(back[i * static_cast<std::size_t>(channels) + c] >> 24,
                          definedStep(samples[c][i], 8))
                    << "frame " << i << " channel " << c;
    }
}

TEST(PcmWriter, QuantiserMatchesTheDefinitionAtEveryDepth)
{
    std::mt19937 rng(4);
    const auto samples = hardSamples(rng, 100'003);
    std::vector<std::int32_t> out(samples.size());
    for (const int bits : {8, 12, 16, 20, 24, 31, 32})
    {
        detail::quantise(samples.data(), static_cast<int>(samples.size()), bits, out.data());
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(out[i], definedStep(samples[i], bits)) << bits << " bits, sample " << samples[i];
    }
}
} // namespace quorvale::audio
