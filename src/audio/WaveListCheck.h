#pragma once

namespace quorvale::audio
{

// True when the open file (read through `fd` at absolute offsets, its position untouched) is a RIFF,
// RIFX or RF64 WAVE file whose LIST or INFO chunk holds a sub-chunk that libsndfile 1.2 cannot get
// past: an unknown sub-chunk whose size, 2 GiB or more, wraps the parser's byte count, so that it
// jumps backwards and parses the same bytes for ever, inside sf_open. The chunks are walked the way
// libsndfile walks them. No real file has a sub-chunk that large.
bool waveListTrapsLibsndfile(int fd);

} // namespace quorvale::audio
