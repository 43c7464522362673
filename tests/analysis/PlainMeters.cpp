/*
 * Literal per-sample reference meters for the loudness and true-peak tests, built from the
 * analyzers' own coefficients, channel weights, tap table and oversampling factor, so only the
 * order of arithmetic can differ. PlainLufs runs two cascaded biquads per channel in transposed
 * direct form II, sums squared outputs into sub-block powers and keeps a weighted total energy.
 * PlainTruePeak shifts each sample into a 12-sample history per channel and takes the largest
 * magnitude of the selected tap phases. Callers push blocks of channel pointers of equal length;
 * all state carries over between pushes, and PlainTruePeak::finish flushes the history.
 */
#include "PlainMeters.h"

#include "analysis/TruePeakAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace quorvale::testing
{

// Filter states and per-channel sums start at zero; weights come from the analyzer for this
// channel count.
PlainLufs::PlainLufs(int channelCount, double rate)
    : channels(channelCount), subBlockLength(LufsAnalyzer::subBlockLength(rate)),
      s1(LufsAnalyzer::preFilter(rate)), s2(LufsAnalyzer::highPass(rate)),
      z(static_cast<std::size_t>(channelCount), {0, 0, 0, 0}),
      sums(static_cast<std::size_t>(channelCount), 0.0), weights(LufsAnalyzer::channelWeights(channelCount))
{
}

void PlainLufs::push(const std::vector<const float*>& data, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
        {
            // Samples are widened to double before filtering, as the stream must do to match.
            const double x = data[c][i];
            auto& st = z[c];
            // The pre-filter runs first, with state in st[0] and st[1]; its output y1 feeds the
            // high-pass, with state in st[2] and st[3].
            const double y1 = s1.b0 * x + st[0];
            st[0] = s1.b1 * x - s1.a1 * y1 + st[1];
            st[1] = s1.b2 * x - s1.a2 * y1;
            const double y = s2.b0 * y1 + st[2];
            st[2] = s2.b1 * y1 - s2.a1 * y + st[3];
            st[3] = s2.b2 * y1 - s2.a2 * y;
            // Per-channel squared output, summed only over the current sub-block.
            sums[c] += y * y;
            // Weighted energy over every frame, the basis of the ungated result.
            totalEnergy += weights[c] * (y * y);
        }
        ++totalFrames;
        // After subBlockLength frames, e.g. 4800 at 48 kHz, the sub-block power is the weighted
        // sum of each channel's mean square, and the sums restart.
        if (++fill == subBlockLength)
        {
            double p = 0;
            for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
            {
                p += weights[c] * (sums[c] / subBlockLength);
                sums[c] = 0;
            }
            powers.push_back(p);
            fill = 0;
        }
    }
}

// Each channel's history starts as twelve zeros, as if silence preceded the signal.
PlainTruePeak::PlainTruePeak(int channelCount, double rate)
    : channels(channelCount), factor(TruePeakAnalyzer::oversamplingFor(rate)),
      history(static_cast<std::size_t>(channelCount), std::array<double, 12>{})
{
}

void PlainTruePeak::push(const std::vector<const float*>& data, int frames)
{
    const auto& taps = TruePeakAnalyzer::phases();
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double x = data[c][i];
            // With factor 1 there is no interpolation: the true peak is the largest sample
            // magnitude.
            if (factor == 1)
            {
                truePeak = std::max(truePeak, std::fabs(x));
                samplePeak = std::max(samplePeak, std::fabs(x));
                continue;
            }
            samplePeak = std::max(samplePeak, std::fabs(x));
            auto& h = history[c];
            // Shifts the history one place so h[0] holds the newest sample and h[11] the oldest.
            for (int k = 11; k > 0; --k)
                h[static_cast<std::size_t>(k)] = h[static_cast<std::size_t>(k - 1)];
            h[0] = x;
            // Factor 4 evaluates all four phases; factor 2 evaluates only phases 0 and 2.
            const std::vector<int> phaseSet =
                factor == 4 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 2};
            for (int p : phaseSet)
            {
                double y = 0;
                for (std::size_t k = 0; k < 12; ++k)
                    y += taps[static_cast<std::size_t>(p)][k] * h[k];
                truePeak = std::max(truePeak, std::fabs(y));
            }
        }
}

double PlainTruePeak::finish()
{
    if (factor > 1)
    {
        // Eleven zero frames carry the last real sample through every history position; every
        // channel reads the same zero buffer.
        std::vector<float> zeros(11, 0.0f);
        std::vector<const float*> ptrs(static_cast<std::size_t>(channels), zeros.data());
        push(ptrs, 11);
    }
    return truePeak;
}

} // namespace quorvale::testing
