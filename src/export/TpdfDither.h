#pragma once

#include "export/Mt19937Block.h"

#include <cstdint>

namespace quorvale::export_detail
{

// Triangular dither of +/-1 LSB at the output depth. The generator starts from the same seed for every
// file, so the same source, gain and settings always give byte-identical output. Owned by one thread.
class TpdfDither
{
public:
    explicit TpdfDither(int bitDepth);

    // Adds dither to `count` samples in order: per sample two draws, each mapped to [-0.5, 0.5), their
    // sum times one LSB.
    void apply(float* samples, int count);

    static constexpr std::uint32_t kSeed = 0x5EED1234;

private:
    Mt19937Block generator{kSeed};
    double drawScale; // 2^-32 x LSB
};

// Adds the dither of `count` samples made from 2 x `count` consecutive draws, the first of each pair
// first; `drawScale` is 2^-32 x LSB. The same value, bit for bit, as (-0.5 + first x 2^-32 - 0.5 +
// second x 2^-32) x LSB in double precision rounded to single precision.
void addDither(float* samples, const std::uint32_t* draws, int count, double drawScale);

} // namespace quorvale::export_detail
