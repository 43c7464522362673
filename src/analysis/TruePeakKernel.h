#pragma once

namespace quorvale::detail
{

// The largest |y| over the interpolated values of `count` new samples. `samples` holds, oldest
// first, the 11 samples before the first new one and then the new ones; `phases` points at
// `phaseCount` (4 or 2) rows of 12 taps (tap k multiplies the k-th newest sample). Each y is summed
// over k = 0..11 in that order with separate multiplies and adds, so every machine and every code
// path gives the same bits. Values that are not numbers are passed over, as std::max would. Starts
// from `peak`.
double truePeakOfBlock(const double* samples, int count, const double* phases, int phaseCount, double peak);

// The same computed one value at a time (the reference the vectorised path is tested against).
double truePeakOfBlockPlain(const double* samples, int count, const double* phases, int phaseCount,
                            double peak);

// Outputs per screening segment of truePeakScreened.
inline constexpr int kScreenSegment = 32;

// The same result as truePeakOfBlock, bit for bit, doing the double-precision sums only where they
// could raise the peak. `samplesF` holds the same samples as `samples` in single precision (they are
// single-precision values widened) and `phasesF` the taps in single precision; `tapAbsSum` is the
// largest sum of |tap| over the phases used. Per segment of kScreenSegment outputs, the largest
// sample magnitude in reach, and where needed the outputs summed in single precision, give an upper
// bound of what the double sums can reach; segments whose bound does not exceed the peak so far
// cannot change the maximum and are passed over. `bounds` has room for one value per segment.
double truePeakScreened(const double* samples, const float* samplesF, int count, const double* phases,
                        const float* phasesF, int phaseCount, double tapAbsSum, double peak, double* bounds);

// For truePeakScreened: bounds[j] for each segment j of `count` outputs, or a negative value when
// the segment cannot raise `peak`; infinity when nothing short of the exact sums can tell.
void screenSegments(const float* samples, int count, const float* phases, int phaseCount, double tapAbsSum,
                    double peak, double* bounds);

// Widens `count` samples to double into `out` and answers max(peak, largest |sample|), skipping
// values that are not numbers.
double widenAndPeak(const float* in, double* out, int count, double peak);

} // namespace quorvale::detail
