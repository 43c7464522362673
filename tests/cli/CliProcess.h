#pragma once

#include "CliRunner.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvale::testing
{

// How to start quorvale-cli in the background, beyond what runCli offers.
struct CliLaunch
{
    std::vector<std::string> args;
    std::filesystem::path configHome;
    Environment environment;
    // Give up root (uid and gid 65534) before starting, so file permissions apply even to a test run as
    // root. The program, its inputs and the captured output must then be reachable by that user.
    bool dropRoot = false;
    // Files the program writes may grow to at most this many bytes; beyond that writes fail with EFBIG,
    // as on a full disk (SIGXFSZ is ignored).
    std::optional<std::size_t> fileSizeLimit;
};

// A running quorvale-cli: started by the constructor (stdin empty, stdout and stderr captured in
// `captureFolder`), killed and reaped by the destructor when still running.
class CliProcess
{
public:
    CliProcess(const CliLaunch& launch, const std::filesystem::path& captureFolder);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return pid > 0; }
    void signal(int signalNumber) const;
    // Waits for the end. `exitCode` is -1 when the program was killed by a signal (see `signalled`).
    CliResult wait();
    int signalled() const { return termSignal; }

private:
    std::filesystem::path outFile;
    std::filesystem::path errFile;
    pid_t pid = -1;
    int termSignal = 0;
};

} // namespace quorvale::testing
