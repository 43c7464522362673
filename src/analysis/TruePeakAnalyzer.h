#pragma once

#include <array>
#include <string>
#include <vector>

namespace quorvale
{

// The outcome of a true-peak measurement.
struct TruePeakResult
{
    double truePeak = 0.0;      // linear, 1.0 = 0 dBFS
    double truePeakDb = -100.0; // dBTP (single-precision conversion)
    bool ok = false;
    std::string message; // failure text
};

// True peak by polyphase interpolation with the filter of ITU-R BS.1770-4 Annex 2: 4 times
// oversampling below 96 kHz, 2 times from 96 kHz, none from 192 kHz.
class TruePeakAnalyzer
{
public:
    static constexpr int kTaps = 12;
    using Phase = std::array<double, kTaps>;
    // The published four phases; tap k multiplies the k-th newest sample.
    static const std::array<Phase, 4>& phases();
    // 1 from 192000 Hz, 2 from 96000 Hz, else 4.
    static int oversamplingFor(double sampleRate);

    // One measurement, fed block by block. Owned by one thread.
    class Stream
    {
    public:
        Stream() = default;
        // Sets the oversampling for `sampleRate` and zeroes histories and peaks.
        void prepare(int channels, double sampleRate);
        // Feeds `frames` frames, one pointer per channel (frames, not samples). Ignored when the
        // stream has no channels or rate, `frames` is not above 0, or `numChannels` is below the
        // stream's channel count.
        void push(const float* const* channelData, int numChannels, int frames);
        // Flushes the interpolator with silence and answers the result; call once.
        TruePeakResult finish();

        int oversampling() const { return factor; }
        double samplePeak() const { return samplePeakValue; }  // linear
        double truePeakSoFar() const { return truePeakValue; } // linear

    private:
        void pushChannel(int channel, const float* samples, int frames);

        int channels = 0;
        double rate = 0.0;
        int factor = 4;
        double truePeakValue = 0.0;
        double samplePeakValue = 0.0;
        // Per channel: the last kTaps samples, newest first.
        std::vector<Phase> history;
        // Oldest-first working buffer: kTaps - 1 samples of history, then a chunk of new samples.
        std::vector<double> work;
        // The same samples in single precision, and one screening bound per segment of a chunk.
        std::vector<float> workF;
        std::vector<double> bounds;
    };
};

} // namespace quorvale
