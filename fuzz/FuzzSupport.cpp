#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvale::fuzzing
{
namespace
{
struct Scratch
{
    std::filesystem::path folder;

    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvale-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            broken("cannot create a scratch folder");
        folder = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};
// The file that captures standard error; created once. Run by libFuzzer with -close_fd_mask=2,
// standard error is already /dev/null and the sanitizers report elsewhere; run on its own (to
// reproduce an input) the sanitizers are pointed at a copy of the real standard error first, so
// that a report made during a capture is not captured.
int captureFile()
{
    static const int fd = []
    {
        struct stat err
        {
        };
        struct stat null
        {
        };
        const bool toNull = fstat(2, &err) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(err.st_mode) &&
                            err.st_rdev == null.st_rdev;
        if (!toNull)
        {
            const int real = fcntl(2, F_DUPFD_CLOEXEC, 3);
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(real)));
        }
        const int file = memfd_create("quorvale-fuzz-stderr", MFD_CLOEXEC);
        if (file < 0)
            broken("cannot create the standard error capture");
        return file;
    }();
    return fd;
}

// Standard error as it was before the capture running now; -1 when none runs.
int capturedStandardError = -1;
} // namespace

StandardErrorCapture::StandardErrorCapture()
{
    const int file = captureFile();
    if (ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0)
        broken("cannot reset the standard error capture");
    std::fflush(stderr);
    saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    dup2(file, 2);
    capturedStandardError = saved;
}

StandardErrorCapture::~StandardErrorCapture()
{
    finish();
}

std::string StandardErrorCapture::finish()
{
    if (saved < 0)
        return {};
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
    capturedStandardError = -1;
    const int file = captureFile();
    const auto size = lseek(file, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(std::max<off_t>(size, 0)), '\0');
    if (size > 0 && pread(file, text.data(), text.size(), 0) != size)
        text = "(the capture could not be read)";
    return text;
}

const std::filesystem::path& scratchFolder()
{
    static const Scratch scratch;
    return scratch.folder;
}

void writeBytes(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
        broken("cannot write the input file");
}

void broken(std::string_view what)
{
    if (capturedStandardError >= 0)
        dup2(capturedStandardError, 2);
    // Through the sanitizers' report channel: under -close_fd_mask=2 standard error is /dev/null.
    const std::string message = "fuzz: broken promise: " + std::string(what);
    __sanitizer_report_error_summary(message.c_str());
    std::abort();
}

} // namespace quorvale::fuzzing
