#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvale::testing
{

struct CliResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the built quorvale-cli with `args`, with XDG_CONFIG_HOME set to `configHome` so the user's
// real settings are never touched; standard input is empty and stdout/stderr are captured. The
// locale is fixed (an English one unless `environment` sets another), so a first run speaks a
// known language; `environment` is set last.
CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& configHome,
                 const Environment& environment = {});

} // namespace quorvale::testing
