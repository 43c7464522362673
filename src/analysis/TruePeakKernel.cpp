#include "analysis/TruePeakKernel.h"

#include <cstring>

namespace quorvale::detail
{
namespace
{
constexpr int kTaps = 12;
constexpr int kLanes = 8;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// Keeps the running maximum where the new value is smaller or not a number.
inline double maxKeepingPeak(double peak, double value)
{
    return peak < value ? value : peak;
}

// Eight consecutive output samples at once: the 12 history vectors are loaded once and serve every
// phase. Each lane runs exactly the scalar sum of its sample.
template <int Phases>
[[gnu::always_inline]] inline double interpolatedPeak(const double* samples, int count, const double* phases,
                                                      double peak, int& done)
{
    const double* newest = samples + (kTaps - 1);
    Lanes best = {};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        // Fully unrolled, so the phases' sums run side by side instead of waiting on each other.
        Lanes h[kTaps];
#pragma GCC unroll 12
        for (int k = 0; k < kTaps; ++k)
            std::memcpy(&h[k], newest + i - k, sizeof(Lanes));
#pragma GCC unroll 4
        for (int p = 0; p < Phases; ++p)
        {
            const double* tap = phases + p * kTaps;
            Lanes y = tap[0] * h[0];
#pragma GCC unroll 12
            for (int k = 1; k < kTaps; ++k)
                y = y + tap[k] * h[k];
            const Lanes magnitude = y < 0.0 ? -y : y;
            best = best < magnitude ? magnitude : best;
        }
    }
    for (int lane = 0; lane < kLanes; ++lane)
        peak = maxKeepingPeak(peak, best[lane]);
    done = i;
    return peak;
}
} // namespace

double truePeakOfBlockPlain(const double* samples, int count, const double* phases, int phaseCount,
                            double peak)
{
    const double* newest = samples + (kTaps - 1);
    for (int i = 0; i < count; ++i)
    {
        for (int p = 0; p < phaseCount; ++p)
        {
            const double* tap = phases + p * kTaps;
            double y = 0.0;
            for (int k = 0; k < kTaps; ++k)
                y += tap[k] * newest[i - k];
            peak = maxKeepingPeak(peak, y < 0.0 ? -y : y);
        }
    }
    return peak;
}

// Cloned per instruction set and chosen at load time; the default clone runs on any x86-64.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) double
truePeakOfBlock(const double* samples, int count, const double* phases, int phaseCount, double peak)
{
    int done = 0;
    peak = phaseCount == 4 ? interpolatedPeak<4>(samples, count, phases, peak, done)
                           : interpolatedPeak<2>(samples, count, phases, peak, done);
    return truePeakOfBlockPlain(samples + done, count - done, phases, phaseCount, peak);
}

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) double
widenAndPeak(const float* in, double* out, int count, double peak)
{
    Lanes best = {};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        FloatLanes f;
        std::memcpy(&f, in + i, sizeof f);
        const Lanes x = __builtin_convertvector(f, Lanes);
        std::memcpy(out + i, &x, sizeof x);
        const Lanes magnitude = x < 0.0 ? -x : x;
        best = best < magnitude ? magnitude : best;
    }
    for (int lane = 0; lane < kLanes; ++lane)
        peak = maxKeepingPeak(peak, best[lane]);
    for (; i < count; ++i)
    {
        out[i] = static_cast<double>(in[i]);
        peak = maxKeepingPeak(peak, out[i] < 0.0 ? -out[i] : out[i]);
    }
    return peak;
}

} // namespace quorvale::detail
