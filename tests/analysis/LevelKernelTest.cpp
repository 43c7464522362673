/*
 * Checks detail::accumulateLevels against a plain per-sample loop on 50 random buffers. Peak,
 * active count (magnitude at or above the threshold) and clipped count (magnitude at least 1) must
 * match exactly. The sum of active squares and the bucket's sum of all squares must match within a
 * relative 1e-12.
 */
#include "analysis/LevelKernel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace quorvale
{
namespace
{

// The lane-wise statistics against the definition: peak and counts exactly, sums to rounding.
TEST(LevelKernel, MatchesThePlainDefinition)
{
    std::mt19937 rng(8);
    const double threshold = 0.001;
    for (int round = 0; round < 50; ++round)
    {
        // Counts from 0 to 5000, so empty input is among the rounds.
        const int count = std::uniform_int_distribution<int>(0, 5000)(rng);
        std::vector<float> x(static_cast<std::size_t>(count));
        for (auto& v : x)
        {
            const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            // The mix puts samples exactly on the threshold, at -1, at zero, below the 0.001
            // threshold (up to 1.3 × 0.0005) and beyond full scale.
            v = kind == 0   ? static_cast<float>(threshold)
                : kind == 1 ? -1.0f
                : kind == 2
                    ? 0.0f
                    : std::uniform_real_distribution<float>(-1.3f, 1.3f)(rng) * (kind == 3 ? 0.0005f : 1.0f);
        }
        detail::LevelSums fast;
        // A non-zero starting peak and bucket show that the call adds to the values already there
        // rather than resetting them.
        fast.peak = 0.25;
        double bucket = 0.5;
        detail::accumulateLevels(x.data(), count, threshold, fast, &bucket);

        double peak = 0.25, sum = 0, squares = 0.5;
        std::int64_t active = 0, clipped = 0;
        for (float v : x)
        {
            const double a = static_cast<double>(std::fabs(v));
            peak = std::max(peak, a);
            if (a >= threshold)
            {
                sum += a * a;
                ++active;
            }
            clipped += a >= 1.0 ? 1 : 0;
            // The bucket takes every sample's square, whether or not it passes the threshold.
            squares += a * a;
        }
        ASSERT_EQ(fast.peak, peak);
        ASSERT_EQ(fast.active, active);
        ASSERT_EQ(fast.clipped, clipped);
        ASSERT_NEAR(fast.sumOfSquares, sum, 1e-12 * std::max(1.0, sum));
        ASSERT_NEAR(bucket, squares, 1e-12 * std::max(1.0, squares));
    }
}

} // namespace
} // namespace quorvale
