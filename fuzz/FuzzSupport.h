#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// What every fuzz target shares: a private scratch folder and a way to report a broken promise.

namespace quorvale::fuzzing
{

// A folder of this process's own under the temporary folder ($TMPDIR), created on first use and
// removed with everything in it when the process exits normally.
const std::filesystem::path& scratchFolder();

// Writes the bytes to `file`, replacing it. Aborts when that fails: the target cannot go on.
void writeBytes(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size);

// A promise the code under test makes was broken: prints `what` and aborts, which libFuzzer reports
// as a crash and saves the input for.
[[noreturn]] void broken(std::string_view what);

inline void require(bool holds, std::string_view what)
{
    if (!holds)
        broken(what);
}

// Everything written on file descriptor 2 (standard error) while it lives, the libraries' own
// messages included. Sanitizer reports still reach the real standard error. One at a time.
class StandardErrorCapture
{
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Ends the capture (standard error is restored) and answers what was written.
    std::string finish();

private:
    int saved = -1;
};

} // namespace quorvale::fuzzing
