#pragma once

#include <optional>
#include <vector>

namespace quorvale
{

// How loudness moves through a programme, beside its integrated loudness. Each value is absent when
// the audio is too short for its window.
struct LoudnessProfile
{
    std::optional<double> loudnessRange;    // LU: 95th minus 10th percentile of the gated short-term
                                            // loudness (EBU Tech 3342); needs one 3 s window above the gates
    std::optional<double> maxMomentaryLufs; // LUFS: the loudest 400 ms window; needs 400 ms
    std::optional<double> maxShortTermLufs; // LUFS: the loudest 3 s window; needs 3 s
};

// The profile of the weighted mean squares of consecutive 100 ms sub-blocks (as the loudness meter
// collects them). For the maxima, windows start every sub-block: momentary windows are 4 sub-blocks
// long, short-term windows 30. The range takes the short-term windows starting at whole seconds;
// those below -70 LUFS are dropped, then those more than 20 LU below the mean power of the rest; the
// percentiles are the values at the nearest rank (n - 1) x p, counted from 0.
LoudnessProfile loudnessProfile(const std::vector<double>& subBlockPowers);

} // namespace quorvale
