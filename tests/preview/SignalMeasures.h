#pragma once

#include <cstddef>
#include <vector>

// Robust measurements of recorded test signals. Recordings through a real sound server can
// contain short dropouts when the machine is busy, so levels and frequencies are medians over
// short windows rather than one figure over the whole take.

namespace quorvale::testing
{

struct Region
{
    std::size_t begin = 0;
    std::size_t end = 0; // one past the last sample
    std::size_t size() const { return end > begin ? end - begin : 0; }
};

// From the first to the last sample whose magnitude exceeds `threshold`; empty when none does.
Region activeRegion(const std::vector<float>& samples, float threshold);
// The middle `keep` fraction of a region, leaving out both edges.
Region middleOf(Region region, double keep);
// Largest magnitude in the region.
float peakMagnitude(const std::vector<float>& samples, Region region);
// Median over consecutive windows of `window` samples of each window's RMS level, in dB.
double medianWindowRmsDb(const std::vector<float>& samples, Region region, std::size_t window);
// Median over consecutive windows of the frequency given by rising zero crossings, in Hz.
double medianFrequency(const std::vector<float>& samples, Region region, double sampleRate,
                       std::size_t window);

} // namespace quorvale::testing
