/*
 * Drives the ffmpeg command-line tool through the shell. Paths are wrapped in single quotes, and
 * commands run with fixed quiet options and stdin from /dev/null, succeeding on exit status 0.
 * Decoded length is the byte count of ffmpeg's raw 32-bit float output, measured with wc -c,
 * divided by 4 × channels.
 */
#include "ExternalEncoders.h"

#include <cstdio>
#include <cstdlib>

namespace quorvale::testing
{

std::string shellQuote(const std::filesystem::path& path)
{
    std::string out = "'";
    for (char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool runFfmpeg(const std::string& arguments)
{
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " </dev/null";
    return std::system(command.c_str()) == 0;
}

long long ffmpegDecodedFrames(const std::filesystem::path& file, int channels)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + shellQuote(file) +
                                " -f f32le -c:a pcm_f32le - | wc -c";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    long long bytes = -1;
    if (std::fscanf(pipe, "%lld", &bytes) != 1)
        bytes = -1;
    pclose(pipe);
    return bytes < 0 ? -1 : bytes / (4LL * channels);
}

} // namespace quorvale::testing
