/*
 * Checks that Mt19937Block, fed irregular request sizes, yields the same 32-bit sequence as
 * std::mt19937, for the dither seed and for other seeds. It also checks that TpdfDither::apply,
 * called with mixed block sizes, adds exactly the per-sample triangular dither of referenceDither,
 * compared bit pattern by bit pattern. A last test checks the noise bound and variance on silence
 * without leaning on the reference.
 */
#include "export/Mt19937Block.h"
#include "export/TpdfDither.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

using namespace quorvale::export_detail;

namespace
{

// Irregular request sizes, so outputs are taken across every position of a state refill.
constexpr std::size_t kChunks[] = {1, 623, 2, 624, 625, 7, 1000, 311, 1248, 3};

std::vector<std::uint32_t> blockDraws(std::uint32_t seed, std::size_t count)
{
    Mt19937Block generator(seed);
    std::vector<std::uint32_t> out(count);
    std::size_t done = 0;
    for (std::size_t k = 0; done < count; ++k)
    {
        // Cycles through kChunks and trims the last request to what remains, so the buffer is
        // filled end to end.
        const std::size_t n = std::min(kChunks[k % std::size(kChunks)], count - done);
        generator.generate(out.data() + done, n);
        done += n;
    }
    return out;
}

// The dither exactly as defined: two draws per sample, each mapped to [-0.5, 0.5), summed, times one
// LSB, rounded to single precision and added.
void referenceDither(std::mt19937& generator, float* samples, int count, int bits)
{
    // Bits are clamped to 8..32, so the 4 and 40 tested below behave as 8 and 32. One LSB is
    // 2^(1-bits), for example 2^-15 at 16 bits for a signal spanning -1 to 1.
    const double lsb = std::ldexp(1.0, 1 - std::clamp(bits, 8, 32));
    for (int i = 0; i < count; ++i)
    {
        // Multiplying by 1/2^32 maps a draw to [0, 1). Since a is drawn before b, the order of
        // draws is part of the definition.
        const double a = -0.5 + static_cast<double>(generator()) * (1.0 / 4294967296.0);
        const double b = -0.5 + static_cast<double>(generator()) * (1.0 / 4294967296.0);
        // The sum is scaled in double and rounded to float before the float addition.
        samples[i] += static_cast<float>((a + b) * lsb);
    }
}

std::vector<float> testSignal(std::size_t count)
{
    // A fixed seed makes the signal the same on each run, and the range exceeds full scale on
    // purpose.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> uniform(-1.5f, 1.5f);
    std::vector<float> out(count);
    for (auto& s : out)
        s = uniform(rng);
    // Values where a different rounding or order of operations would show.
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             1e-9f,
                             3.0517578125e-05f,
                             0.99999994f};
    // Special values are placed every 97th sample, only as far as count allows; all twelve fit in
    // 200,000 samples.
    for (std::size_t i = 0; i < std::size(special) && i * 97 < count; ++i)
        out[i * 97] = special[i];
    return out;
}

} // namespace

TEST(DitherGenerator, MatchesStdMt19937OverMillionsOfDraws)
{
    constexpr std::size_t kCount = 6'000'000;
    // Six million draws cross thousands of state refills.
    const auto ours = blockDraws(TpdfDither::kSeed, kCount);
    std::mt19937 reference(TpdfDither::kSeed);
    for (std::size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(ours[i], reference()) << "draw " << i;
}

TEST(DitherGenerator, MatchesStdMt19937ForOtherSeeds)
{
    // Covers zero, the top bit alone, all bits set and 5489, the default seed of std::mt19937.
    for (const std::uint32_t seed : {0u, 1u, 5489u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u})
    {
        const auto ours = blockDraws(seed, 20'000);
        std::mt19937 reference(seed);
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], reference()) << "seed " << seed << " draw " << i;
    }
}

TEST(DitherGenerator, DitherEqualsThePerSampleDefinitionBitForBit)
{
    constexpr std::size_t kFrames = 200'000;
    const auto signal = testSignal(kFrames);
    // Block sizes as the renderer and odd ones, so pairs fall at every position of a refill.
    const int blockSizes[] = {65536, 1, 7, 311, 312, 313, 1000};
    for (const int bits : {8, 16, 24, 32, 4, 40})
    {
        std::vector<float> ours = signal;
        std::vector<float> expected = signal;
        TpdfDither dither(bits);
        // The reference restarts from kSeed for each bit depth, so each new TpdfDither must start
        // from the same seed.
        std::mt19937 reference(TpdfDither::kSeed);
        std::size_t done = 0;
        for (std::size_t k = 0; done < kFrames; ++k)
        {
            const auto n = static_cast<int>(std::min<std::size_t>(
                static_cast<std::size_t>(blockSizes[k % std::size(blockSizes)]), kFrames - done));
            dither.apply(ours.data() + done, n);
            referenceDither(reference, expected.data() + done, n, bits);
            done += static_cast<std::size_t>(n);
        }
        // Bit patterns are compared, so NaN, infinities and -0.0 must match exactly, which float
        // equality could not check.
        for (std::size_t i = 0; i < kFrames; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(ours[i]), std::bit_cast<std::uint32_t>(expected[i]))
                << bits << " bits, sample " << i << ": " << ours[i] << " vs " << expected[i];
    }
}

TEST(DitherGenerator, DitherStaysWithinOneLsbAndIsNotConstant)
{
    // A check of the scale that does not lean on the reference above.
    std::vector<float> silence(100'000, 0.0f);
    TpdfDither dither(16);
    dither.apply(silence.data(), static_cast<int>(silence.size()));
    // At 16 bits the LSB is 2^-15, as in the reference. Each of the two draws stays within half an
    // LSB, so their sum stays within one.
    const double lsb = std::ldexp(1.0, -15);
    double sumOfSquares = 0.0;
    for (const float s : silence)
    {
        ASSERT_LE(std::fabs(s), lsb);
        sumOfSquares += static_cast<double>(s) * s;
    }
    // Triangular noise of +/-1 LSB has a variance of LSB^2 / 6.
    EXPECT_NEAR(sumOfSquares / static_cast<double>(silence.size()) / (lsb * lsb), 1.0 / 6.0, 0.01);
}
