#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace quorvale::cli
{

// The subcommand that was chosen on the command line sets `run`; main() calls it after parsing.
struct CommandRegistry
{
    std::function<int()> action;
    int run() const { return action ? action() : 2; }
};

void registerSettingsCommand(CLI::App& app, CommandRegistry& registry);
void registerAnalyzeCommand(CLI::App& app, CommandRegistry& registry);
void registerLevelCommand(CLI::App& app, CommandRegistry& registry);
void registerServeCommand(CLI::App& app, CommandRegistry& registry);

} // namespace quorvale::cli
