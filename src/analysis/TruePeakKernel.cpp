#include "analysis/TruePeakKernel.h"

#include "audio/TargetClones.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvale::detail
{
namespace
{
constexpr int kTaps = 12;
constexpr int kLanes = 8;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));
constexpr int kWideLanes = 16;
using Floats = float __attribute__((vector_size(kWideLanes * sizeof(float))));
using FloatMask = int __attribute__((vector_size(kWideLanes * sizeof(int))));
static_assert(kScreenSegment == 2 * kWideLanes);

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// How far a sum computed here in single precision can lie from the double-precision sum of the
// definition, relative to M = the largest |sample| in reach. Both differ from the exact sum by at
// most gamma(12) x sum |tap x sample| (gamma(n) = n u / (1 - n u); u = 2^-24 resp. 2^-53), plus,
// in single precision, 2^-24 of each product for taps that are not single-precision numbers (the
// published ones are) and 2^-150 per operation where results fall below the normal range; and
// sum |tap x sample| <= tapAbsSum x M < 2.03 M. So the two differ by less than
// (7.2e-7 + 6e-8 + 1.4e-15) x 2.03 M + 24 x 2^-150 < 1.6e-6 M + 1e-43; the margins used are wider.
constexpr double kScreenRelativeMargin = 4e-6;
constexpr double kAbsoluteMargin = 1e-37;
// The double sums themselves are within (1 + gamma(12)) of sum |tap x sample| <= tapAbsSum x M.
constexpr double kCrudeFactor = 1.0 + 1e-6;

// The largest |x| of kWideLanes floats at `p` folded into `m`; a value that is not a number counts as
// infinitely large, so a segment holding one is never passed over.
[[gnu::always_inline]] inline void foldMagnitudes(const float* p, Floats& m)
{
    Floats x;
    std::memcpy(&x, p, sizeof x);
    Floats a = x < 0.0f ? -x : x;
    a = x != x ? std::numeric_limits<float>::infinity() - Floats{} : a;
    m = m < a ? a : m;
}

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
QUORVALE_TARGET_CLONES double truePeakOfBlock(const double* samples, int count, const double* phases,
                                              int phaseCount, double peak)
{
    int done = 0;
    peak = phaseCount == 4 ? interpolatedPeak<4>(samples, count, phases, peak, done)
                           : interpolatedPeak<2>(samples, count, phases, peak, done);
    return truePeakOfBlockPlain(samples + done, count - done, phases, phaseCount, peak);
}

QUORVALE_TARGET_CLONES void screenSegments(const float* samples, int count, const float* phases,
                                           int phaseCount, double tapAbsSum, double peak, double* bounds)
{
    const int segments = (count + kScreenSegment - 1) / kScreenSegment;
    for (int j = 0; j < segments; ++j)
    {
        const int first = j * kScreenSegment;
        if (first + kScreenSegment > count)
        {
            bounds[j] = kInfinity; // a short last segment is simply summed exactly
            continue;
        }
        // Outputs first .. first + 31 reach samples first .. first + 42 (11 before each output).
        const float* w = samples + first;
        Floats reach = {};
        foldMagnitudes(w, reach);
        foldMagnitudes(w + kWideLanes, reach);
        foldMagnitudes(w + kScreenSegment + kTaps - 1 - kWideLanes, reach);
        float largest = 0.0f;
        for (int lane = 0; lane < kWideLanes; ++lane)
            largest = largest < reach[lane] ? reach[lane] : largest;
        const auto m = static_cast<double>(largest);
        // All samples zero: every output is zero and cannot raise a peak that is never below zero.
        if (m == 0.0 || m * tapAbsSum * kCrudeFactor + kAbsoluteMargin <= peak)
        {
            bounds[j] = -1.0;
            continue;
        }
        Floats best = {};
        FloatMask invalid = {};
        for (int half = 0; half < 2; ++half)
        {
            const float* newest = w + half * kWideLanes + (kTaps - 1);
            Floats h[kTaps];
#pragma GCC unroll 12
            for (int k = 0; k < kTaps; ++k)
                std::memcpy(&h[k], newest - k, sizeof(Floats));
            for (int p = 0; p < phaseCount; ++p)
            {
                const float* tap = phases + p * kTaps;
                Floats y = tap[0] * h[0];
#pragma GCC unroll 12
                for (int k = 1; k < kTaps; ++k)
                    y = y + tap[k] * h[k];
                invalid |= y != y;
                const Floats magnitude = y < 0.0f ? -y : y;
                best = best < magnitude ? magnitude : best;
            }
        }
        float screened = 0.0f;
        bool anyInvalid = false;
        for (int lane = 0; lane < kWideLanes; ++lane)
        {
            screened = screened < best[lane] ? best[lane] : screened;
            anyInvalid = anyInvalid || invalid[lane] != 0;
        }
        bounds[j] = anyInvalid ? kInfinity
                               : static_cast<double>(screened) + kScreenRelativeMargin * m + kAbsoluteMargin;
    }
}

double truePeakScreened(const double* samples, const float* samplesF, int count, const double* phases,
                        const float* phasesF, int phaseCount, double tapAbsSum, double peak, double* bounds)
{
    if (count <= 0)
        return peak;
    screenSegments(samplesF, count, phasesF, phaseCount, tapAbsSum, peak, bounds);
    const int segments = (count + kScreenSegment - 1) / kScreenSegment;
    const auto exact = [&](int j)
    {
        const int first = j * kScreenSegment;
        peak = truePeakOfBlock(samples + first, std::min(kScreenSegment, count - first), phases, phaseCount,
                               peak);
    };
    // The segment most likely to hold the largest value first, so the others are judged against it.
    int loudest = 0;
    for (int j = 1; j < segments; ++j)
        if (bounds[j] > bounds[loudest])
            loudest = j;
    if (bounds[loudest] > peak)
        exact(loudest);
    for (int j = 0; j < segments; ++j)
        if (j != loudest && bounds[j] > peak)
            exact(j);
    return peak;
}

QUORVALE_TARGET_CLONES double widenAndPeak(const float* in, double* out, int count, double peak)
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
