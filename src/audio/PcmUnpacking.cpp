#include "audio/PcmUnpacking.h"

#include "audio/TargetClones.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvale::audio::detail
{
namespace
{
static_assert(std::endian::native == std::endian::little, "the unpackers load words little-endian");

// The sample left-aligned in a 32-bit integer: libsndfile converts that to float and scales it by
// 2^-31 (2^-15 for 16-bit and 2^-7 for 8-bit samples, which give the same values). Integers of up to
// 24 significant bits convert exactly; 32-bit ones round the same way here as there.
template <int Bytes, bool Big, bool Offset> inline std::int32_t leftAligned(const unsigned char* p)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word); // up to 3 bytes of the next sample come along and are shifted out
    if constexpr (Offset)
        return static_cast<std::int32_t>(((word & 0xffu) ^ 0x80u) << 24);
    else if constexpr (Big)
        return static_cast<std::int32_t>(__builtin_bswap32(word) & (0xffffffffu << (8 * (4 - Bytes))));
    else
        return static_cast<std::int32_t>(word << (8 * (4 - Bytes)));
}

template <int Bytes, bool Big, bool Offset>
void unpack(const unsigned char* in, int channels, int frames, float* const* dest)
{
    constexpr float kScale = 1.0f / 2147483648.0f;
    if (channels == 2)
    {
        float* left = dest[0];
        float* right = dest[1];
        for (int i = 0; i < frames; ++i)
        {
            left[i] = static_cast<float>(leftAligned<Bytes, Big, Offset>(in + 2 * Bytes * i)) * kScale;
            right[i] =
                static_cast<float>(leftAligned<Bytes, Big, Offset>(in + 2 * Bytes * i + Bytes)) * kScale;
        }
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* out = dest[c];
        const unsigned char* p = in + Bytes * c;
        for (int i = 0; i < frames; ++i)
            out[i] = static_cast<float>(leftAligned<Bytes, Big, Offset>(p + Bytes * channels * i)) * kScale;
    }
}
} // namespace

QUORVALE_TARGET_CLONES void unpackInterleaved(const unsigned char* in, int channels, int frames,
                                              const PcmSource& source, float* const* dest)
{
    switch (source.bytes)
    {
    case 1:
        return source.offsetBinary ? unpack<1, false, true>(in, channels, frames, dest)
                                   : unpack<1, false, false>(in, channels, frames, dest);
    case 2:
        return source.bigEndian ? unpack<2, true, false>(in, channels, frames, dest)
                                : unpack<2, false, false>(in, channels, frames, dest);
    case 3:
        return source.bigEndian ? unpack<3, true, false>(in, channels, frames, dest)
                                : unpack<3, false, false>(in, channels, frames, dest);
    default:
        return source.bigEndian ? unpack<4, true, false>(in, channels, frames, dest)
                                : unpack<4, false, false>(in, channels, frames, dest);
    }
}

} // namespace quorvale::audio::detail
