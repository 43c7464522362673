#pragma once

// Integer PCM as files store it, read without libsndfile's conversion; not part of the folder's
// interface.

namespace quorvale::audio::detail
{

// How a file stores one integer sample.
struct PcmSource
{
    int bytes = 2;             // 1 to 4
    bool bigEndian = false;    // as stored
    bool offsetBinary = false; // unsigned 8-bit, 128 is zero
};

// Converts `frames` interleaved frames of `channels` channels into one float array per channel: each
// value is the sample divided by 2^(8 x bytes - 1), exactly as libsndfile's float reading gives it.
// `in` must be readable for 3 bytes past the frames.
void unpackInterleaved(const unsigned char* in, int channels, int frames, const PcmSource& source,
                       float* const* dest);

} // namespace quorvale::audio::detail
