#pragma once

#include <cstddef>

namespace quorvale::audio
{

// The most FFmpeg may allocate at once while it reads a file: far more than any real audio file's
// tables, tags or cover art need, far less than a damaged or hostile file's sizes can ask for.
inline constexpr std::size_t kMaxFfmpegAllocation = std::size_t{128} << 20;

// Once per process, before FFmpeg opens anything: keeps the libraries quiet on standard error and
// bounds every single allocation by kMaxFfmpegAllocation, so that a file whose header claims a
// gigabyte-sized block fails to open instead of taking that much memory. Any thread.
void prepareFfmpeg();

} // namespace quorvale::audio
