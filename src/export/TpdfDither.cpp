#include "export/TpdfDither.h"

#include "audio/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvale::export_detail
{
namespace
{
constexpr int kLanes = 8;
using Draws = std::uint32_t __attribute__((vector_size(kLanes * sizeof(std::uint32_t))));
using Centred = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
using Wide = double __attribute__((vector_size(kLanes * sizeof(double))));
using Samples = float __attribute__((vector_size(kLanes * sizeof(float))));

// A draw d mapped to [-0.5, 0.5) is (d - 2^31) x 2^-32 exactly; d - 2^31 fits a signed 32-bit
// integer, the sum of two of them a double exactly, and the scaling by a power of two is exact too.
inline std::int32_t centred(std::uint32_t draw)
{
    return static_cast<std::int32_t>(draw ^ 0x80000000u);
}
} // namespace

TpdfDither::TpdfDither(int bitDepth) : drawScale(std::ldexp(1.0, 1 - std::clamp(bitDepth, 8, 32) - 32)) {}

void TpdfDither::apply(float* samples, int count)
{
    while (count > 0)
    {
        if (generator.availableCount() == 0)
            generator.refill();
        // Two draws per sample and a state of 624 draws: a sample's pair never straddles a refill.
        const int n = std::min(count, generator.availableCount() / 2);
        addDither(samples, generator.available(), n, drawScale);
        generator.consume(2 * n);
        samples += n;
        count -= n;
    }
}

QUORVALE_TARGET_CLONES void addDither(float* samples, const std::uint32_t* draws, int count, double drawScale)
{
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        Draws low;
        Draws high;
        std::memcpy(&low, draws + 2 * i, sizeof low);
        std::memcpy(&high, draws + 2 * i + kLanes, sizeof high);
        // The form both GCC (12 on) and clang know; indices run through low, then high.
        const Draws first = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
        const Draws second = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
        const Draws firstCentred = first ^ 0x80000000u;
        const Draws secondCentred = second ^ 0x80000000u;
        Centred a;
        Centred b;
        std::memcpy(&a, &firstCentred, sizeof a);
        std::memcpy(&b, &secondCentred, sizeof b);
        const Wide sum = __builtin_convertvector(a, Wide) + __builtin_convertvector(b, Wide);
        const Samples noise = __builtin_convertvector(sum * drawScale, Samples);
        Samples x;
        std::memcpy(&x, samples + i, sizeof x);
        x += noise;
        std::memcpy(samples + i, &x, sizeof x);
    }
    for (; i < count; ++i)
    {
        const double sum =
            static_cast<double>(centred(draws[2 * i])) + static_cast<double>(centred(draws[2 * i + 1]));
        samples[i] += static_cast<float>(sum * drawScale);
    }
}

} // namespace quorvale::export_detail
