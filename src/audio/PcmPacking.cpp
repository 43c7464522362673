/*
 * Turns float samples into integer PCM and then into file bytes. quantise scales, clamps and
 * rounds eight samples at a time with vector extensions and finishes the remainder with
 * quantiseOne, which applies the same steps. packInterleaved maps width, byte order and 8-bit
 * offset onto one pack instantiation and writes the samples frame by frame, channel by channel.
 * quantise's output, kept within the layout's range, is what packInterleaved expects.
 */
#include "audio/PcmPacking.h"

#include "audio/TargetClones.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace quorvale::audio::detail
{
namespace
{
// Each packer stores a native 32-bit word and keeps its first `Bytes` bytes; only on little-endian
// hardware are those the bytes wanted.
static_assert(std::endian::native == std::endian::little, "the packers store words little-endian");

constexpr int kLanes = 8;
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Doubles = double __attribute__((vector_size(kLanes * sizeof(double))));
using Ints = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));

// Adding and taking away 1.5 x 2^52 rounds a double of magnitude below 2^51 to an integer, halves to
// even (the rounding mode's nearest), as nearbyint does.
constexpr double kRoundingMagic = 6755399441055744.0;

// One sample; the order (scale, saturate, round) gives what rounding first and saturating after
// gives, because the limits are integers.
inline std::int32_t quantiseOne(float x, double scale, double lowest, double highest)
{
    // The product is exact, since a double holds a float's 24 significant bits times any power of
    // two used here.
    double v = static_cast<double>(x) * scale;
    v = v < lowest ? lowest : v;
    v = v > highest ? highest : v;
    // Only NaN differs from itself; it passes both clamps, as comparisons with it are false, so it
    // is set to 0 here.
    v = v != v ? 0.0 : v;
    // Rounding via the magic constant, where doubles are one apart: 2.5 becomes 2.0 and 3.5
    // becomes 4.0.
    return static_cast<std::int32_t>((v + kRoundingMagic) - kRoundingMagic);
}

template <int Bytes, bool Big, bool Offset>
void pack(const std::int32_t* const* channels, int channelCount, int frames, unsigned char* out)
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channelCount; ++c)
        {
            const std::int32_t v = channels[c][i];
            std::uint32_t word;
            // 8-bit samples become unsigned: -128…127 map to 0…255, so -1 is stored as 127.
            if constexpr (Offset)
                word = static_cast<std::uint32_t>(v + 128);
            else if constexpr (Big)
                word = __builtin_bswap32(static_cast<std::uint32_t>(v) << (8 * (4 - Bytes)));
            else
                word = static_cast<std::uint32_t>(v);
            // Four bytes stored, `Bytes` kept: the next sample overwrites the rest.
            std::memcpy(out, &word, sizeof word);
            // Advancing by only `Bytes` after a four-byte store is why `out` needs three spare
            // bytes past the end.
            out += Bytes;
        }
}
} // namespace

QUORVALE_TARGET_CLONES void quantise(const float* in, int count, int bits, std::int32_t* out)
{
    // For 16 bits, scale is 32768 and the range is -32768…32767, so an input of 1.0 saturates to
    // 32767.
    const double scale = std::ldexp(1.0, bits - 1);
    const double lowest = -scale;
    const double highest = scale - 1.0;
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
    {
        Floats x;
        std::memcpy(&x, in + i, sizeof x);
        // Widening to double before scaling keeps 24- and 32-bit results exact.
        Doubles v = __builtin_convertvector(x, Doubles) * scale;
        v = v < lowest ? lowest : v;
        v = v > highest ? highest : v;
        v = v != v ? 0.0 : v;
        // The value is already whole and within int32 range, so the conversion only changes type.
        const Ints rounded = __builtin_convertvector((v + kRoundingMagic) - kRoundingMagic, Ints);
        std::memcpy(out + i, &rounded, sizeof rounded);
    }
    for (; i < count; ++i)
        out[i] = quantiseOne(in[i], scale, lowest, highest);
}

void packInterleaved(const std::int32_t* const* channels, int channelCount, int frames,
                     const PcmLayout& layout, unsigned char* out)
{
    switch (layout.bytes)
    {
    case 1:
        return layout.offsetBinary ? pack<1, false, true>(channels, channelCount, frames, out)
                                   : pack<1, false, false>(channels, channelCount, frames, out);
    case 2:
        return layout.bigEndian ? pack<2, true, false>(channels, channelCount, frames, out)
                                : pack<2, false, false>(channels, channelCount, frames, out);
    case 3:
        return layout.bigEndian ? pack<3, true, false>(channels, channelCount, frames, out)
                                : pack<3, false, false>(channels, channelCount, frames, out);
    // Any width other than 1 to 3 packs as four bytes. Width 1 ignores bigEndian, and widths 2 to
    // 4 ignore offsetBinary.
    default:
        return layout.bigEndian ? pack<4, true, false>(channels, channelCount, frames, out)
                                : pack<4, false, false>(channels, channelCount, frames, out);
    }
}

} // namespace quorvale::audio::detail
