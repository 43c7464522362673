// Small files that once made a reader misbehave, each found by the audio fuzz target
// (fuzz/AudioRegistryFuzzer.cpp) and kept here as its bytes.
#include "audio/AudioFileReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvale::audio
{
namespace
{
struct Opening
{
    bool finished = false; // the child exited normally
    bool refused = false;
    long risenKiB = 0; // how far the peak resident memory rose above this process's peak
};

// Opens the file through the registry in a child process, so that its peak memory is its own. The
// child starts with this process's pages; only a rise above this process's own peak counts.
Opening openInChild(const std::filesystem::path& file)
{
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    const pid_t child = fork();
    if (child == 0)
    {
        const auto reader = AudioFormatRegistry().createReaderFor(file);
        _exit(reader ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    Opening result;
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
        return result;
    result.finished = true;
    result.refused = WEXITSTATUS(status) == 0;
    result.risenKiB = usage.ru_maxrss - own.ru_maxrss;
    return result;
}

TEST(HostileInput, AClaimedGiantTagIsNeverAllocated)
{
    // A WAV header libsndfile refuses, whose INFO list holds a tag claiming 707 MB in a 33-byte file.
    // FFmpeg, asked next, allocated and cleared the claimed size before it noticed the file ends.
    const std::string bytes("RIFF\x06\x04\x00\x00WAVELIST\x1a\x00\x01\xadINFOIISFTS***", 33);
    testing::TempDir dir;
    const auto file = dir / "giant-tag.wav";
    testing::writeFile(file, bytes);

    const auto opening = openInChild(file);
    ASSERT_TRUE(opening.finished);
    EXPECT_TRUE(opening.refused);
    EXPECT_LT(opening.risenKiB, 256 * 1024) << "opening took " << opening.risenKiB / 1024 << " MiB more";
}

} // namespace
} // namespace quorvale::audio
