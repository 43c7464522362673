// quorvale-cli: the headless front end. Each subcommand lives in its own file and registers itself
// here.
#include "Commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <glib.h>

int main(int argc, char** argv)
{
    CLI::App app{"Quorvale: bring a batch of audio files to a common level (headless tools)", "quorvale-cli"};
    app.set_version_flag("--version", "quorvale-cli " QUORVALE_VERSION);
    app.require_subcommand(1);

    quorvale::cli::CommandRegistry registry;
    quorvale::cli::registerSettingsCommand(app, registry);
    quorvale::cli::registerAnalyzeCommand(app, registry);
    quorvale::cli::registerLevelCommand(app, registry);
    quorvale::cli::registerServeCommand(app, registry);

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // Usage errors exit with status 2, as documented.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return registry.run();
}
