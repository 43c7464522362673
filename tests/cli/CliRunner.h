#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvale::testing
{

struct CliResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built quorvale-cli with `args`, with XDG_CONFIG_HOME set to `configHome` so the user's
// real settings are never touched; standard input is empty and stdout/stderr are captured.
CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& configHome);

} // namespace quorvale::testing
