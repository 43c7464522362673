#pragma once

#include "analysis/LoudnessProfile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvale
{

// The outcome of a loudness measurement.
struct LoudnessResult
{
    double lufs = -100.0; // integrated loudness, LUFS
    bool ok = false;
    bool ungated = false;    // shorter than four sub-blocks: mean-square loudness without gates
    std::string message;     // failure text, or the note for ungated loudness
    LoudnessProfile profile; // range and maxima; filled only with a gated result
};

// Integrated loudness after ITU-R BS.1770-4 (K-weighting, 400 ms blocks with 75 % overlap, the
// absolute gate at -70 LKFS and the relative gate 10 LU down), with these departures: coefficients
// derived for any rate, channel weights by channel count alone, an ungated result for audio shorter
// than 400 ms, gated results at or below -99 treated as failures, and -100 for silent blocks.
class LufsAnalyzer
{
public:
    // One biquad section in transposed direct form II; a0 is normalised to 1.
    struct Coefficients
    {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    // The high-shelf pre-filter and the high-pass of the K-weighting for sample rate `fs` (Hz).
    static Coefficients preFilter(double fs);
    static Coefficients highPass(double fs);
    // Frames per 100 ms sub-block: 0.1 x fs rounded half away from zero, at least 1.
    static int subBlockLength(double fs);
    // Per-channel weights: 6 channels give 1, 1, 1, 0, 1.41, 1.41; every other count all 1.
    static std::vector<double> channelWeights(int channels);

    // One measurement, fed block by block. Owned by one thread.
    class Stream
    {
    public:
        Stream() = default;
        // Sizes the state for `channels` channels at `sampleRate` Hz and zeroes every sum; does
        // nothing when the rate is not above 0 (the stream then stays unprepared).
        void prepare(int channels, double sampleRate);

        // Feeds `frames` frames, one pointer per channel (frames, not samples). Ignored when the
        // stream has no channels or rate, `frames` is not above 0, or `numChannels` is below the
        // stream's channel count.
        void push(const float* const* channelData, int numChannels, int frames);

        // Evaluates the gates over everything fed so far, and with a gated result the loudness
        // profile of the sub-blocks; the stream is unchanged.
        LoudnessResult finish() const;

        int channelCount() const { return channels; }
        double sampleRate() const { return rate; }
        int subBlockFrames() const { return subBlockLen; }
        // Weighted mean square of every completed 100 ms sub-block, in order.
        const std::vector<double>& subBlockPowers() const { return powers; }
        std::int64_t framesFed() const { return totalFrames; }

    private:
        struct ChannelState
        {
            double z1a = 0, z2a = 0; // stage 1 (pre-filter)
            double z1b = 0, z2b = 0; // stage 2 (high-pass)
            double sum = 0;          // squares in the current sub-block
        };

        template <int N> void pushFixed(const float* const* channelData, int frames);
        void pushStereo(const float* const* channelData, int frames);
        void pushAny(const float* const* channelData, int frames);
        void completeSubBlock();

        int channels = 0;
        double rate = 0.0;
        int subBlockLen = 0;
        int fill = 0;
        Coefficients stage1;
        Coefficients stage2;
        std::vector<ChannelState> state;
        std::vector<double> weights;
        std::vector<double> powers;
        double totalEnergy = 0.0;
        std::int64_t totalFrames = 0;
    };
};

} // namespace quorvale
