#include "analysis/DualMonoDetector.h"

#include "audio/TargetClones.h"

#include <cmath>
#include <cstring>

namespace quorvale
{
namespace
{
constexpr int kLanes = 8;
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// Largest |l - r| and largest |l| over `count` frames, folded into the two running values.
QUORVALE_TARGET_CLONES void scan(const float* l, const float* r, int count, float& difference, float& peak)
{
    FloatLanes d = difference - FloatLanes{};
    FloatLanes p = peak - FloatLanes{};
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        FloatLanes a;
        FloatLanes b;
        std::memcpy(&a, l + i, sizeof a);
        std::memcpy(&b, r + i, sizeof b);
        FloatLanes delta = a - b;
        delta = delta < 0.0f ? -delta : delta;
        a = a < 0.0f ? -a : a;
        d = d < delta ? delta : d;
        p = p < a ? a : p;
    }
    float dm = difference;
    float pm = peak;
    for (int lane = 0; lane < kLanes; ++lane)
    {
        dm = dm < d[lane] ? d[lane] : dm;
        pm = pm < p[lane] ? p[lane] : pm;
    }
    for (; i < count; ++i)
    {
        const float delta = std::fabs(l[i] - r[i]);
        const float a = std::fabs(l[i]);
        dm = dm < delta ? delta : dm;
        pm = pm < a ? a : pm;
    }
    difference = dm;
    peak = pm;
}
} // namespace

void DualMonoDetector::push(const float* left, const float* right, int frames)
{
    if (frames > 0)
        scan(left, right, frames, difference, peak);
}

bool DualMonoDetector::isDualMono() const
{
    return static_cast<double>(difference) <= kTolerance && static_cast<double>(peak) > kTolerance;
}

} // namespace quorvale
