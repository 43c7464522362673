/*
 * Adds one run of samples to running level totals: the peak magnitude, the sum of squares and
 * count of samples at or above the threshold, the count at or above full scale, and optionally one
 * waveform bucket's ungated sum of squares. Eight samples at a time are made absolute and widened
 * to double in vector lanes, then the lane totals and the leftover samples are folded into the
 * caller's sums.
 */
#include "analysis/LevelKernel.h"

#include "audio/TargetClones.h"

#include <cmath>
#include <cstring>

namespace quorvale::detail
{
namespace
{
constexpr int kLanes = 8;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));
using Counts = std::int64_t __attribute__((vector_size(kLanes * sizeof(std::int64_t))));
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));
} // namespace

QUORVALE_TARGET_CLONES void accumulateLevels(const float* samples, int count, double threshold,
                                             LevelSums& sums, double* bucket)
{
    Lanes peak = {};
    Lanes sum = {};
    Lanes squares = {};
    Counts active = {};
    Counts clipped = {};
    const Lanes thr = threshold - Lanes{};
    const Lanes one = 1.0 - Lanes{};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        FloatLanes f;
        std::memcpy(&f, samples + i, sizeof f);
        f = f < 0.0f ? -f : f;
        const Lanes a = __builtin_convertvector(f, Lanes);
        peak = peak < a ? a : peak;
        const Lanes sq = a * a;
        // A vector comparison yields -1 in each lane where it holds, so subtracting it adds one to
        // active and clipped.
        const auto isActive = a >= thr; // all ones where true
        sum += isActive ? sq : 0.0;
        active -= isActive;
        clipped -= a >= one;
        squares += sq;
    }
    double p = sums.peak;
    double s = sums.sumOfSquares;
    // The bucket gets every sample's square, gated or not, and is read and written only when
    // given.
    double b = bucket != nullptr ? *bucket : 0.0;
    for (int lane = 0; lane < kLanes; ++lane)
    {
        p = p < peak[lane] ? peak[lane] : p;
        s += sum[lane];
        b += squares[lane];
        sums.active += active[lane];
        sums.clipped += clipped[lane];
    }
    for (; i < count; ++i)
    {
        const double a = static_cast<double>(std::fabs(samples[i]));
        p = p < a ? a : p;
        if (a >= threshold)
        {
            s += a * a;
            ++sums.active;
        }
        if (a >= 1.0)
            ++sums.clipped;
        b += a * a;
    }
    sums.peak = p;
    sums.sumOfSquares = s;
    if (bucket != nullptr)
        *bucket = b;
}

} // namespace quorvale::detail
