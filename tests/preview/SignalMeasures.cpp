/*
 * Measures recorded samples robustly. activeRegion finds where the signal rises above a threshold,
 * and middleOf trims both edges of that region. The remaining measures scan the trimmed region.
 * Level and frequency are taken per fixed window and reduced to a median, so a dropout in a few
 * windows does not move the result.
 */
#include "SignalMeasures.h"

#include <algorithm>
#include <cmath>

namespace quorvale::testing
{
namespace
{

// Takes its argument by value because it sorts it. For example, {3,1,2,4} gives 2.5. An empty
// input gives NaN, so a caller comparing the result with a tolerance fails instead of passing by
// accident.
double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace

Region activeRegion(const std::vector<float>& samples, float threshold)
{
    Region region;
    // first starts at size() as the "nothing found" mark. When no sample exceeds the threshold,
    // the region stays {0,0}, which is empty.
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        if (std::fabs(samples[i]) > threshold)
        {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first < samples.size())
        region = {first, last + 1};
    return region;
}

Region middleOf(Region region, double keep)
{
    const auto size = static_cast<double>(region.size());
    // The margin is cut from each side. For example, size 30000 with keep 0.8 gives a margin of
    // 3000, so the result is {begin+3000, end-3000}.
    const auto margin = static_cast<std::size_t>(size * (1.0 - keep) / 2.0);
    return {region.begin + margin, region.end - margin};
}

float peakMagnitude(const std::vector<float>& samples, Region region)
{
    float peak = 0.0f;
    for (std::size_t i = region.begin; i < region.end && i < samples.size(); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

double medianWindowRmsDb(const std::vector<float>& samples, Region region, std::size_t window)
{
    std::vector<double> levels;
    // Only whole windows are measured and a trailing partial window is dropped. A region shorter
    // than one window yields NaN.
    for (std::size_t start = region.begin; start + window <= region.end; start += window)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        const double rms = std::sqrt(sum / static_cast<double>(window));
        // A window of pure zeros counts as -200 dB rather than the -infinity that log10(0) would
        // give.
        levels.push_back(rms > 0.0 ? 20.0 * std::log10(rms) : -200.0);
    }
    return median(levels);
}

double medianFrequency(const std::vector<float>& samples, Region region, double sampleRate,
                       std::size_t window)
{
    std::vector<double> estimates;
    for (std::size_t start = region.begin; start + window <= region.end; start += window)
    {
        double firstCrossing = -1.0;
        double lastCrossing = -1.0;
        int crossings = 0;
        for (std::size_t i = start + 1; i < start + window; ++i)
        {
            const double a = samples[i - 1];
            const double b = samples[i];
            if (a < 0.0 && b >= 0.0)
            {
                // Linear interpolation between the two samples. For example, a=-0.2 and b=0.6 at
                // i=11 give t = 10 + 0.2/0.8 = 10.25.
                const double t = static_cast<double>(i - 1) + (-a) / (b - a); // interpolated crossing
                if (crossings == 0)
                    firstCrossing = t;
                lastCrossing = t;
                ++crossings;
            }
        }
        // Full cycles between the first and last rising crossings, divided by the time they span.
        // For example, 11 crossings 480 samples apart at 48 kHz give 10·48000/480 = 1000 Hz. A
        // window with fewer than two crossings adds no estimate.
        if (crossings >= 2)
            estimates.push_back(static_cast<double>(crossings - 1) * sampleRate /
                                (lastCrossing - firstCrossing));
    }
    return median(estimates);
}

} // namespace quorvale::testing
