/*
 * Measures true peak per stream. prepare picks the oversampling factor from the rate and sizes the
 * per-channel histories and the shared scratch buffers. push hands each channel to pushChannel,
 * which either takes plain sample magnitudes (factor 1) or places the last 11 samples in front of
 * each chunk of up to 4096 new ones and lets the kernel interpolate them through the phase rows.
 * The phase table is built once and shared by every stream. finish flushes with silence before
 * reading the running maximum, so it changes the state and belongs at the end of a measurement.
 */
#include "analysis/TruePeakAnalyzer.h"

#include "analysis/TruePeakKernel.h"
#include "model/Decibels.h"

#include <algorithm>
#include <cmath>

namespace quorvale
{
namespace
{
// The chunk size fixes the scratch sizes: kTaps - 1 + kChunk entries per working buffer and one
// screening bound per segment of a chunk.
constexpr int kChunk = 4096;

// Phase rows for the kernel: all four for 4x, phases 0 and 2 for 2x; the same in single precision
// for the screen, and the largest sum of |tap| over each set.
struct PhaseTable
{
    double four[4 * TruePeakAnalyzer::kTaps];
    double two[2 * TruePeakAnalyzer::kTaps];
    float fourF[4 * TruePeakAnalyzer::kTaps];
    float twoF[2 * TruePeakAnalyzer::kTaps];
    double fourAbsSum = 0.0;
    double twoAbsSum = 0.0;
};

// The kernel multiplies this bound by a segment's largest magnitude to cap every interpolated
// output of that segment.
double largestAbsSum(const double* rows, int rowCount)
{
    double largest = 0.0;
    for (int p = 0; p < rowCount; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < TruePeakAnalyzer::kTaps; ++k)
            sum += std::fabs(rows[p * TruePeakAnalyzer::kTaps + k]);
        largest = std::max(largest, sum);
    }
    return largest;
}

const PhaseTable& phaseTable()
{
    // The static local is initialised once, on first use; the language guarantees this even when
    // several threads call it.
    static const PhaseTable table = []
    {
        PhaseTable t{};
        const auto& ph = TruePeakAnalyzer::phases();
        for (int p = 0; p < 4; ++p)
            std::copy(ph[static_cast<std::size_t>(p)].begin(), ph[static_cast<std::size_t>(p)].end(),
                      t.four + p * TruePeakAnalyzer::kTaps);
        std::copy(ph[0].begin(), ph[0].end(), t.two);
        std::copy(ph[2].begin(), ph[2].end(), t.two + TruePeakAnalyzer::kTaps);
        std::copy(std::begin(t.four), std::end(t.four), t.fourF);
        std::copy(std::begin(t.two), std::end(t.two), t.twoF);
        t.fourAbsSum = largestAbsSum(t.four, 4);
        t.twoAbsSum = largestAbsSum(t.two, 2);
        return t;
    }();
    return table;
}
} // namespace

const std::array<TruePeakAnalyzer::Phase, 4>& TruePeakAnalyzer::phases()
{
    static const std::array<Phase, 4> taps{{
        {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
         0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
         0.0148925781250, -0.0083007812500},
        {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
         0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
         0.0330810546875, -0.0189208984375},
        {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
         0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
         0.0292968750000, -0.0291748046875},
        {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
         0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
         0.0109863281250, 0.0017089843750},
    }};
    return taps;
}

// For example, 176400 Hz gives 2, 192000 Hz gives 1 and 88200 Hz gives 4.
int TruePeakAnalyzer::oversamplingFor(double sampleRate)
{
    if (sampleRate >= 192000.0)
        return 1;
    if (sampleRate >= 96000.0)
        return 2;
    return 4;
}

void TruePeakAnalyzer::Stream::prepare(int channelCount, double sampleRate)
{
    channels = std::max(0, channelCount);
    rate = sampleRate;
    factor = oversamplingFor(sampleRate);
    truePeakValue = 0.0;
    samplePeakValue = 0.0;
    // Histories start at zero, so the first samples are interpolated as if silence came before
    // them.
    history.assign(static_cast<std::size_t>(channels), Phase{});
    work.assign(static_cast<std::size_t>(kTaps - 1 + kChunk), 0.0);
    workF.assign(static_cast<std::size_t>(kTaps - 1 + kChunk), 0.0f);
    bounds.assign(static_cast<std::size_t>((kChunk + detail::kScreenSegment - 1) / detail::kScreenSegment),
                  0.0);
}

void TruePeakAnalyzer::Stream::pushChannel(int channel, const float* samples, int frames)
{
    auto& h = history[static_cast<std::size_t>(channel)];
    // Without oversampling the true peak equals the sample peak, and the history is left alone
    // because no interpolation reads it.
    if (factor == 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            const double a = std::fabs(static_cast<double>(samples[i]));
            truePeakValue = std::max(truePeakValue, a);
            samplePeakValue = std::max(samplePeakValue, a);
        }
        return;
    }
    const auto& table = phaseTable();
    const bool four = factor == 4;
    const double* rows = four ? table.four : table.two;
    const float* rowsF = four ? table.fourF : table.twoF;
    const double absSum = four ? table.fourAbsSum : table.twoAbsSum;
    const int rowCount = four ? 4 : 2;
    double* buf = work.data();
    float* bufF = workF.data();
    // The 11 newest history entries, oldest first; the oldest entry is dropped by the first shift.
    // History entries are samples, so single precision holds them exactly.
    for (int k = 0; k < kTaps - 1; ++k)
    {
        // The history is newest first, so h[k] goes to index 10 - k: h[0] lands at buf[10], just
        // before the first fresh sample at buf[11].
        buf[kTaps - 2 - k] = h[static_cast<std::size_t>(k)];
        bufF[kTaps - 2 - k] = static_cast<float>(h[static_cast<std::size_t>(k)]);
    }
    for (int done = 0; done < frames;)
    {
        const int n = std::min(kChunk, frames - done);
        double* fresh = buf + (kTaps - 1);
        // The chunk is widened into the double buffer and folded into the sample peak in one pass.
        samplePeakValue = detail::widenAndPeak(samples + done, fresh, n, samplePeakValue);
        std::copy_n(samples + done, n, bufF + (kTaps - 1));
        // The running peak is passed in, so segments whose bound cannot exceed it are skipped.
        truePeakValue = detail::truePeakScreened(buf, bufF, n, rows, rowsF, rowCount, absSum, truePeakValue,
                                                 bounds.data());
        // The newest 11 samples become the history in front of the next chunk.
        std::copy(buf + n, buf + n + (kTaps - 1), buf);
        std::copy(bufF + n, bufF + n + (kTaps - 1), bufF);
        done += n;
    }
    // Back to the newest-first history of 12 entries (the 12th is the one a new sample drops).
    const double* end = buf + (kTaps - 1); // one past the newest sample
    if (frames >= 1)
    {
        // After the loop, buf[0..10] holds the 11 newest samples oldest first, so end[-1] is the
        // newest.
        Phase next{};
        for (int k = 0; k < kTaps - 1; ++k)
            next[static_cast<std::size_t>(k)] = end[-1 - k];
        // Entry 11 is the sample before the 11 newest: either fed now or the old entry 10.
        next[kTaps - 1] = frames >= kTaps ? static_cast<double>(samples[frames - kTaps])
                                          : h[static_cast<std::size_t>(kTaps - 1 - frames)];
        h = next;
    }
}

void TruePeakAnalyzer::Stream::push(const float* const* channelData, int numChannels, int frames)
{
    if (channels <= 0 || frames <= 0 || !(rate > 0.0) || numChannels < channels || channelData == nullptr)
        return;
    for (int c = 0; c < channels; ++c)
        pushChannel(c, channelData[c], frames);
}

TruePeakResult TruePeakAnalyzer::Stream::finish()
{
    TruePeakResult r;
    if (channels <= 0 || !(rate > 0.0))
    {
        // ok stays false and truePeakDb keeps its -100 default.
        r.message = "Invalid sample rate";
        return r;
    }
    if (factor > 1)
    {
        // Silence pushes the last real samples through every tap position.
        const std::vector<float> zeros(static_cast<std::size_t>(kTaps - 1), 0.0f);
        std::vector<const float*> ptrs(static_cast<std::size_t>(channels), zeros.data());
        // The flush runs through push, so it uses the same rejection checks and pushChannel path
        // as real audio.
        push(ptrs.data(), channels, kTaps - 1);
    }
    r.truePeak = truePeakValue;
    r.truePeakDb = static_cast<double>(gainToDecibelsF(static_cast<float>(truePeakValue)));
    r.ok = true;
    return r;
}

} // namespace quorvale
