#pragma once

#include <filesystem>
#include <string>

namespace quorvale::testing
{

// Runs the ffmpeg command-line tool (a test-only reference encoder) quietly with the given
// arguments; true when it exits with status 0.
bool runFfmpeg(const std::string& arguments);

// Quotes a path for the shell.
std::string shellQuote(const std::filesystem::path& path);

// Frames FFmpeg itself decodes from a file (counted from its raw float output), or -1.
long long ffmpegDecodedFrames(const std::filesystem::path& file, int channels);

} // namespace quorvale::testing
