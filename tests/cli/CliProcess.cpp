/*
 * Starts the built command-line program in a child process with a controlled environment and
 * captured output, then collects its result. The constructor builds argv and envp, forks, and in
 * the child redirects the standard streams, applies the optional file-size limit and root drop,
 * then execs; the parent only records the pid. wait reaps the child once, reads both capture files
 * and resets the pid, after which the destructor does nothing. If wait was never called, the
 * destructor kills and reaps the child.
 */
#include "CliProcess.h"

#include "support/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvale::testing
{

CliProcess::CliProcess(const CliLaunch& launch, const std::filesystem::path& captureFolder)
    : outFile(captureFolder / "cli-out"), errFile(captureFolder / "cli-err")
{
    // Everything the child needs is prepared before the fork: after it, only system calls.
    std::vector<std::string> argStrings{QUORVALE_CLI_PATH};
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    // Inherited XDG_CONFIG_HOME and LC_ALL entries are dropped so that the fixed values set below
    // take their place; entries from launch.environment are appended last.
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0)
            envStrings.push_back(entry);
    }
    envStrings.push_back("XDG_CONFIG_HOME=" + launch.configHome.string());
    envStrings.push_back("LC_ALL=C.UTF-8");
    for (const auto& [name, value] : launch.environment)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = QUORVALE_CLI_PATH;
    const std::string out = outFile.string();
    const std::string err = errFile.string();
    const bool dropRoot = launch.dropRoot && ::geteuid() == 0;
    const auto limit = launch.fileSizeLimit;

    // fork gives the parent the child's pid and the parent returns at once. The child gets 0 and
    // continues below. On failure fork gives -1, the constructor returns too, and started() is
    // false.
    pid = ::fork();
    if (pid != 0)
        return;
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit status 126 marks a setup failure in the child; 127 below marks a failed execve.
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
        ::_exit(126);
    if (limit)
    {
        ::signal(SIGXFSZ, SIG_IGN); // stays ignored across exec
        const rlimit size{*limit, *limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            ::_exit(126);
    }
    // Supplementary groups are cleared first, then the gid, then the uid, because after setuid the
    // process can no longer change its groups.
    if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

CliProcess::~CliProcess()
{
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void CliProcess::signal(int signalNumber) const
{
    if (pid > 0)
        ::kill(pid, signalNumber);
}

CliResult CliProcess::wait()
{
    CliResult result;
    if (pid <= 0)
        return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // A child ended by a signal gets exitCode -1, and the signal is stored in termSignal.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readFile(outFile);
    result.err = readFile(errFile);
    return result;
}

} // namespace quorvale::testing
