#include "export/Mt19937Block.h"

#include "audio/TargetClones.h"

#include <algorithm>
#include <cstring>

namespace quorvale::export_detail
{
namespace
{
constexpr int kN = Mt19937Block::kStateSize;
constexpr int kM = 397;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;
constexpr std::uint32_t kMatrix = 0x9908b0dfu;

constexpr int kLanes = 16;
using Words = std::uint32_t __attribute__((vector_size(kLanes * sizeof(std::uint32_t))));

// One step of the recurrence for word k: `current` = x[k], `following` = x[k + 1] and `far` =
// x[k + 397], the last taken after wrapping round the state.
inline std::uint32_t mix(std::uint32_t current, std::uint32_t following, std::uint32_t far)
{
    const std::uint32_t y = (current & kUpper) | (following & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) * kMatrix);
}

// The same step for kLanes consecutive words; everything is loaded before `out` is stored.
[[gnu::always_inline]] inline void mixLanes(std::uint32_t* out, const std::uint32_t* current,
                                            const std::uint32_t* far)
{
    Words x;
    Words following;
    Words distant;
    std::memcpy(&x, current, sizeof x);
    std::memcpy(&following, current + 1, sizeof following);
    std::memcpy(&distant, far, sizeof distant);
    const Words y = (x & kUpper) | (following & kLower);
    const Words result = distant ^ (y >> 1) ^ ((y & 1u) * kMatrix);
    std::memcpy(out, &result, sizeof result);
}

[[gnu::always_inline]] inline void temperLanes(std::uint32_t* out, const std::uint32_t* in)
{
    Words y;
    std::memcpy(&y, in, sizeof y);
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    std::memcpy(out, &y, sizeof y);
}

// Words 0..226 read only old words; words 227..622 read x[k - 227], which this same pass has already
// renewed, never one within a vector's reach ahead; word 623 reads the new x[0]. Each vector loads
// everything it reads before storing, so a vector of consecutive words is exactly the scalar steps.
QUORVALE_TARGET_CLONES void twistAndTemper(std::uint32_t* x, std::uint32_t* out)
{
    int k = 0;
    for (; k + kLanes <= kN - kM; k += kLanes)
        mixLanes(x + k, x + k, x + k + kM);
    for (; k < kN - kM; ++k)
        x[k] = mix(x[k], x[k + 1], x[k + kM]);
    for (; k + kLanes <= kN - 1; k += kLanes)
        mixLanes(x + k, x + k, x + k + kM - kN);
    for (; k < kN - 1; ++k)
        x[k] = mix(x[k], x[k + 1], x[k + kM - kN]);
    x[kN - 1] = mix(x[kN - 1], x[0], x[kM - 1]);

    static_assert(kN % kLanes == 0);
    for (int i = 0; i < kN; i += kLanes)
        temperLanes(out + i, x + i);
}
} // namespace

Mt19937Block::Mt19937Block(std::uint32_t seed)
{
    state[0] = seed;
    for (int i = 1; i < kN; ++i)
    {
        const std::uint32_t previous = state[i - 1];
        state[i] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<std::uint32_t>(i);
    }
}

void Mt19937Block::refill()
{
    twistAndTemper(state, tempered);
    next = 0;
}

void Mt19937Block::generate(std::uint32_t* out, std::size_t count)
{
    while (count > 0)
    {
        if (next == kN)
            refill();
        const auto n = std::min(count, static_cast<std::size_t>(kN - next));
        std::copy_n(tempered + next, n, out);
        next += static_cast<int>(n);
        out += n;
        count -= n;
    }
}

} // namespace quorvale::export_detail
