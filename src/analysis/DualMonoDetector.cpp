/*
 * Keeps a running largest |left - right| for the dual-mono test: push rescans each block only
 * until the value passes the tolerance, and isDualMono compares it with the tolerance and the
 * caller's peak.
 */
#include "analysis/DualMonoDetector.h"

#include "audio/TargetClones.h"

#include <cmath>
#include <cstring>

namespace quorvale
{
namespace
{
constexpr int kLanes = 16;
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// Largest |l - r| over `count` frames folded into `difference`: the largest and the smallest
// signed difference, which need no absolute value per sample.
QUORVALE_TARGET_CLONES float scan(const float* l, const float* r, int count, float difference)
{
    // Subtracting a zero vector spreads the scalar over all lanes, and starting high at difference
    // and low at its negative carries earlier blocks' result into this one.
    FloatLanes high = difference - FloatLanes{};
    FloatLanes low = -difference - FloatLanes{};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        FloatLanes a;
        FloatLanes b;
        std::memcpy(&a, l + i, sizeof a);
        std::memcpy(&b, r + i, sizeof b);
        const FloatLanes d = a - b;
        high = high < d ? d : high;
        low = d < low ? d : low;
    }
    float largest = difference;
    // A lane's largest magnitude is its high or its negated low: a low of -0.5 and a high of 0.2
    // give 0.5.
    for (int lane = 0; lane < kLanes; ++lane)
    {
        largest = largest < high[lane] ? high[lane] : largest;
        largest = largest < -low[lane] ? -low[lane] : largest;
    }
    // The frames past the last full group of 16 take the absolute value directly.
    for (; i < count; ++i)
    {
        const float d = std::fabs(l[i] - r[i]);
        largest = largest < d ? d : largest;
    }
    return largest;
}
} // namespace

void DualMonoDetector::push(const float* left, const float* right, int frames)
{
    if (frames > 0 && static_cast<double>(difference) <= kTolerance)
        difference = scan(left, right, frames, difference);
}

bool DualMonoDetector::isDualMono(double peak) const
{
    return static_cast<double>(difference) <= kTolerance && peak > kTolerance;
}

} // namespace quorvale
