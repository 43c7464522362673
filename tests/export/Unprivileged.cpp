/*
 * Runs a callable in a forked child after a setup step and returns the string it produced, or
 * nullopt when the pipe or fork fails, setup fails, the child exits non-zero, or it dies from a
 * signal. The child writes its text into a pipe and leaves with _exit. The parent reads until end
 * of file and only then waits, so long text cannot fill the pipe and block the child.
 * runUnprivileged and runWithFileSizeLimit differ only in the setup they pass.
 */
#include "Unprivileged.h"

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvale::testing
{
namespace
{

// Exit status for a failed setup; any non-zero status makes the caller return nullopt.
constexpr int kSetupFailed = 3;

std::optional<std::string> runInChild(const std::function<bool()>& setup,
                                      const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0)
    {
        ::close(fds[0]);
        // Setup runs inside the child only, so dropped ids or limits never reach the test process.
        if (!setup())
            ::_exit(kSetupFailed);
        const std::string text = body();
        std::size_t written = 0;
        while (written < text.size())
        {
            const auto n = ::write(fds[1], text.data() + written, text.size() - written);
            if (n <= 0)
                ::_exit(1);
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // End of file arrives only after the child exits, because the parent closed its own write end
    // first; otherwise this read would never return 0.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal or exiting non-zero discards whatever text arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> runUnprivileged(const std::function<std::string()>& body)
{
    return runInChild(
        []
        {
            if (::getuid() != 0)
                return true; // already unprivileged
            // Supplementary groups and the group id are dropped while still root, since after
            // setuid neither call would be allowed; the final getuid confirms the switch.
            return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                   ::getuid() == 65534;
        },
        body);
}

std::optional<std::string> runWithFileSizeLimit(std::size_t maxFileBytes,
                                                const std::function<std::string()>& body)
{
    return runInChild(
        [maxFileBytes]
        {
            // Without this the kernel kills the process instead of failing the write.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are both set, so the child cannot raise the limit again.
            const rlimit limit{maxFileBytes, maxFileBytes};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        body);
}

} // namespace quorvale::testing
