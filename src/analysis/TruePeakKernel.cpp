#include "analysis/TruePeakKernel.h"

#include <cstring>

namespace quorvale::detail
{
namespace
{
constexpr int kTaps = 12;
constexpr int kLanes = 8;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// Keeps the running maximum where the new value is smaller or not a number.
inline double maxKeepingPeak(double peak, double value)
{
    return peak < value ? value : peak;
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

// Vectorised over consecutive output samples: each lane runs exactly the scalar sum of one sample,
// so the lanes' results are the scalar results. Cloned per instruction set and chosen at load time;
// the default clone runs on any x86-64.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) double
truePeakOfBlock(const double* samples, int count, const double* phases, int phaseCount, double peak)
{
    const double* newest = samples + (kTaps - 1);
    Lanes best = {};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        for (int p = 0; p < phaseCount; ++p)
        {
            const double* tap = phases + p * kTaps;
            Lanes y;
            std::memcpy(&y, newest + i, sizeof y);
            y = tap[0] * y;
            for (int k = 1; k < kTaps; ++k)
            {
                Lanes h;
                std::memcpy(&h, newest + i - k, sizeof h);
                y = y + tap[k] * h;
            }
            const Lanes magnitude = y < 0.0 ? -y : y;
            best = best < magnitude ? magnitude : best;
        }
    }
    for (int lane = 0; lane < kLanes; ++lane)
        peak = maxKeepingPeak(peak, best[lane]);
    return truePeakOfBlockPlain(samples + i, count - i, phases, phaseCount, peak);
}

} // namespace quorvale::detail
