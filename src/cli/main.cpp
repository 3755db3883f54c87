/*
 * Separates the NAME=VALUE start words from the command words and parses the command words with
 * CLI11. It then starts the application environment from the start words and runs the chosen
 * subcommand's action with a console sink installed as the status window. Parse and startup errors
 * end with 2 before any action runs. An exception thrown by the action also gives 2; otherwise the
 * action's own return value is the exit code. The environment shuts down only after the sink's
 * scope has closed.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/signals.h"
#include "cli/start_words.h"
#include "support/appenv.h"
#include "cli/console_sink.h"
#include "support/platform.h"

namespace {

std::string versionText()
{
    return std::string(qm::support::ProductName) + " " + std::string(qm::support::FileVersion);
}

// Help and --version are answers (0); every usage error ends with 2 like any
// other error before the work starts, with CLI11's message on standard error.
int exitAfterParseError(CLI::App& app, const CLI::ParseError& error)
{
    // CLI11 asks for the subcommand before it looks at the words nobody took,
    // so a mistyped subcommand would only be "A subcommand is required".
    const std::vector<std::string> words = app.remaining();
    // Example: a mistyped subcommand stays unclaimed while no subcommand is chosen, so the error
    // names that word instead of reporting that a subcommand is missing.
    if (dynamic_cast<const CLI::RequiredError*>(&error) && app.get_subcommands().empty() && !words.empty()) {
        const CLI::ExtrasError unknown({words.rbegin(), words.rend()});  // it lists them last first
        return app.exit(unknown) == 0 ? 0 : 2;
    }
    // app.exit returns 0 for help and --version, and any other code becomes 2.
    return app.exit(error) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace qm;
    const cli::SplitCommandLine split = cli::splitCommandLine(argc, argv);

    CLI::App app{"Quillmark Maintenance: back up, check and recover FX9860G-family calculators.\n"
                 "Words of the form NAME=VALUE anywhere on the line are start parameters\n"
                 "(for example IF=/path/x.ini selects the configuration file).",
                 "quillmark-cli"};
    app.set_version_flag("--version", versionText());
    // Exactly one subcommand must be given, and its callback sets ctx.action.
    app.require_subcommand(1);
    cli::CommandContext ctx;
    app.add_flag("-y,--yes", ctx.assumeYes, "Answer every question with yes/OK");
    app.add_flag("-v,--verbose", ctx.verbose, "Show every line of the link, also the per-packet ones");
    cli::addEnvCommand(app, ctx);
    cli::addPortsCommand(app, ctx);
    cli::addMakeImageCommand(app, ctx);
    cli::addCheckImageCommand(app, ctx);
    cli::addSimCommand(app, ctx);
    cli::addPatchCommands(app, ctx);
    cli::addBuildCommand(app, ctx);
    cli::addBackupCommands(app, ctx);
    cli::addRecoveryCommands(app, ctx);

    // Only the command words reach the parser, so start words are never reported as unknown
    // arguments.
    std::vector<const char*> words;
    for (const auto& w : split.commandWords) words.push_back(w.c_str());
    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::ParseError& e) {
        return exitAfterParseError(app, e);
    }

    try {
        support::StartAppEnv(support::StartupInputs::fromMachine(split.startWords));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    cli::installSignalHandlers();
    int rc = 1;
    {
        // The sink is destroyed at the end of this block, finishing its bar, before the
        // environment shuts down.
        cli::ConsoleSink sink(cli::ConsoleOptions::detect(ctx.assumeYes, ctx.verbose));
        support::StatusWindowScope scope(&sink);
        try {
            // Without an action the result is 0.
            rc = ctx.action ? ctx.action() : 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 2;
        }
    }
    support::ShutdownAppEnv();
    return rc;
}
