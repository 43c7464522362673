#include "analysis/LoudnessProfile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvale
{
namespace
{
constexpr std::size_t kMomentarySubBlocks = 4;
constexpr std::size_t kShortTermSubBlocks = 30;
// The range takes one short-term window a second (windows overlapping by 2 s, as Tech 3342 allows and
// as the widely used reference meters do), so its figure agrees with theirs on programmes whose
// level moves within seconds; the maxima look at every window.
constexpr std::size_t kRangeStepSubBlocks = 10;
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -20.0;
constexpr double kLowPercentile = 0.10;
constexpr double kHighPercentile = 0.95;

double loudness(double meanSquare)
{
    return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10(meanSquare) : -100.0;
}

// Mean square of every window of `length` consecutive sub-blocks, one per sub-block step. Each
// window is summed afresh: a running sum would carry the rounding of a loud passage into the quiet
// windows after it, which the gates then judge.
std::vector<double> windowPowers(const std::vector<double>& powers, std::size_t length)
{
    std::vector<double> out;
    if (powers.size() < length)
        return out;
    out.reserve(powers.size() - length + 1);
    for (std::size_t j = 0; j + length <= powers.size(); ++j)
    {
        double sum = 0.0;
        for (std::size_t k = j; k < j + length; ++k)
            sum += powers[k];
        out.push_back(sum / static_cast<double>(length));
    }
    return out;
}

std::optional<double> loudest(const std::vector<double>& windows)
{
    if (windows.empty())
        return std::nullopt;
    return loudness(*std::max_element(windows.begin(), windows.end()));
}

std::optional<double> range(const std::vector<double>& everyShortTerm)
{
    std::vector<double> shortTerm;
    shortTerm.reserve(everyShortTerm.size() / kRangeStepSubBlocks + 1);
    for (std::size_t j = 0; j < everyShortTerm.size(); j += kRangeStepSubBlocks)
        shortTerm.push_back(everyShortTerm[j]);
    std::erase_if(shortTerm, [](double z) { return loudness(z) < kAbsoluteGateLufs; });
    if (shortTerm.empty())
        return std::nullopt;
    double sum = 0.0;
    for (double z : shortTerm)
        sum += z;
    const double threshold = loudness(sum / static_cast<double>(shortTerm.size())) + kRelativeGateLu;
    std::erase_if(shortTerm, [threshold](double z) { return loudness(z) < threshold; });
    if (shortTerm.empty())
        return std::nullopt;
    const auto rank = [n = shortTerm.size()](double p)
    {
        return static_cast<std::size_t>(static_cast<double>(n - 1) * p + 0.5);
    };
    const auto low = shortTerm.begin() + static_cast<std::ptrdiff_t>(rank(kLowPercentile));
    const auto high = shortTerm.begin() + static_cast<std::ptrdiff_t>(rank(kHighPercentile));
    // The high rank first: the second selection then stays below it and cannot move it.
    std::nth_element(shortTerm.begin(), high, shortTerm.end());
    std::nth_element(shortTerm.begin(), low, high);
    return loudness(*high) - loudness(*low);
}
} // namespace

LoudnessProfile loudnessProfile(const std::vector<double>& subBlockPowers)
{
    LoudnessProfile profile;
    profile.maxMomentaryLufs = loudest(windowPowers(subBlockPowers, kMomentarySubBlocks));
    const auto shortTerm = windowPowers(subBlockPowers, kShortTermSubBlocks);
    profile.maxShortTermLufs = loudest(shortTerm);
    profile.loudnessRange = range(shortTerm);
    return profile;
}

} // namespace quorvale
