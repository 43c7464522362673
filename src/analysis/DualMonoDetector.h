#pragma once

namespace quorvale
{

// Tells a stereo signal whose two channels carry the same samples ("dual mono"): played on two
// speakers, or measured with both channels counted, it reads 3 dB above the same sound as one
// channel.
//
// The test is on the largest sample difference, max |L - R| at or below -90 dBFS, rather than on
// the energy of the difference: the claim is that the channels match at every instant, and an
// average over the file would let a stereo passage hide inside a long dual-mono one. -90 dBFS lies
// just above one 16-bit step (2^-15, -90.3 dBFS), so channels written through separate 16-bit
// conversions that round one step apart still count, while two steps (-84.3 dBFS), or any
// difference a 24-bit or float file holds on purpose, do not. Channels with nothing above that same
// -90 dBFS are not called dual mono: they match only because they are empty.
//
// Owned by one thread; fed in order, block by block.
class DualMonoDetector
{
public:
    // The largest difference that still counts as the same sample: -90 dBFS, linear (1.0 = 0 dBFS).
    static constexpr double kTolerance = 3.1622776601683795e-5;

    // Feeds `frames` frames of the two channels (nothing when `frames` is not above 0). Once two
    // frames have differed by more than the tolerance the answer is known, and later frames are not
    // read at all: real stereo costs one block.
    void push(const float* left, const float* right, int frames);

    // True when no frame fed so far differed by more than the tolerance and `peak`, the largest
    // magnitude of the two channels (linear, as the level statistics find it), rises above it.
    bool isDualMono(double peak) const;

    // Largest |left - right| fed so far, linear; once above the tolerance, a lower bound.
    float largestDifference() const { return difference; }

private:
    float difference = 0.0f;
};

} // namespace quorvale
