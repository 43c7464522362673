#pragma once

#include <algorithm>
#include <cmath>
#include <random>

namespace quorvale::export_detail
{

// Triangular dither of +/-1 LSB at the output depth. The generator starts from the same seed for every
// file, so the same source, gain and settings always give byte-identical output.
class TpdfDither
{
public:
    explicit TpdfDither(int bitDepth) : lsb(std::ldexp(1.0, 1 - std::clamp(bitDepth, 8, 32))) {}

    // Adds dither to `count` samples in order.
    void apply(float* samples, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const double a = -0.5 + static_cast<double>(generator()) * kDrawScale;
            const double b = -0.5 + static_cast<double>(generator()) * kDrawScale;
            samples[i] += static_cast<float>((a + b) * lsb);
        }
    }

private:
    static constexpr double kDrawScale = 1.0 / 4294967296.0; // 2^-32: a 32-bit draw to [0, 1)
    static constexpr std::mt19937::result_type kSeed = 0x5EED1234;

    std::mt19937 generator{kSeed};
    double lsb;
};

} // namespace quorvale::export_detail
