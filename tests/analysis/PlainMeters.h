#pragma once

// The meters written out literally, one sample at a time, as the reference the optimised streams
// must match bit for bit.

#include "analysis/LufsAnalyzer.h"

#include <array>
#include <vector>

namespace quorvale::testing
{

struct PlainLufs
{
    PlainLufs(int channels, double rate);
    void push(const std::vector<const float*>& data, int frames);

    int channels;
    int subBlockLength;
    LufsAnalyzer::Coefficients s1, s2;
    std::vector<std::array<double, 4>> z; // z1a z2a z1b z2b
    std::vector<double> sums;
    std::vector<double> weights;
    std::vector<double> powers;
    double totalEnergy = 0;
    long long totalFrames = 0;
    int fill = 0;
};

struct PlainTruePeak
{
    PlainTruePeak(int channels, double rate);
    void push(const std::vector<const float*>& data, int frames);
    double finish();

    int channels;
    int factor;
    std::vector<std::array<double, 12>> history;
    double truePeak = 0;
    double samplePeak = 0;
};

} // namespace quorvale::testing
