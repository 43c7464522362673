/*
 * Runs the CLI binary at QUORVALE_CLI_PATH in a forked child and waits for it. The child reads
 * standard input from /dev/null and writes stdout and stderr into two files in a temporary folder.
 * The parent then reads both files back into a CliResult. XDG_CONFIG_HOME and LC_ALL are set in
 * the child only, so the test process's own environment stays unchanged.
 */
#include "CliRunner.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvale::testing
{

CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& configHome,
                 const Environment& environment)
{
    TempDir capture;
    const auto outFile = capture / "out";
    const auto errFile = capture / "err";
    CliResult result;
    const pid_t child = fork();
    if (child == 0)
    {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        // This is set before the loop over `environment`, so an LC_ALL entry there replaces it, as
        // LevelCommand's locale test relies on.
        setenv("LC_ALL", "C.UTF-8", 1);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        std::string program = QUORVALE_CLI_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails, and 127 then becomes the result's exitCode.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, so exitCode stays -1 in that case.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outFile);
    result.err = readFile(errFile);
    return result;
}

} // namespace quorvale::testing
