#pragma once

#include <cstdint>

// Integer PCM output as the files store it; not part of the folder's interface.

namespace quorvale::audio::detail
{

// Each sample times 2^(bits - 1), rounded to the nearest integer (halves to even), saturated to
// [-2^(bits - 1), 2^(bits - 1) - 1]; NaN gives 0. `bits` is 8 to 32.
void quantise(const float* in, int count, int bits, std::int32_t* out);

// How a file stores one integer sample.
struct PcmLayout
{
    int bytes = 2;             // 1 to 4
    bool bigEndian = false;    // AIFF; WAV is little-endian
    bool offsetBinary = false; // 8-bit WAV: unsigned, 128 is zero
};

// Interleaves `frames` frames of quantised samples (one array per channel, each value within the
// layout's range) into `out`, which needs room for frames x channels x bytes bytes plus 3 more.
void packInterleaved(const std::int32_t* const* channels, int channelCount, int frames,
                     const PcmLayout& layout, unsigned char* out);

} // namespace quorvale::audio::detail
