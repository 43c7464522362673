#pragma once

#include <cstdint>

namespace quorvale::detail
{

// Running level statistics over processed samples.
struct LevelSums
{
    double peak = 0.0;         // largest magnitude
    double sumOfSquares = 0.0; // over samples whose magnitude reaches the threshold
    std::int64_t active = 0;
    std::int64_t clipped = 0; // magnitude 1.0 or more
};

// Adds `count` samples to `sums`: each magnitude |x| is taken in single precision and widened to
// double. When `bucket` is not null every sample's square is added to it as well. Partial sums run
// in eight interleaved lanes that are folded into the totals in a fixed order at the end of the
// call, so the result depends only on the samples and the call boundaries.
void accumulateLevels(const float* samples, int count, double threshold, LevelSums& sums, double* bucket);

} // namespace quorvale::detail
