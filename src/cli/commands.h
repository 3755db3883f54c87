#pragma once
// Each subcommand adds itself to the application and leaves the work to run
// once the application environment has started.

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace qm::cli {

struct CommandContext {
    bool assumeYes = false;
    bool verbose = false;
    std::function<int()> action;  // set by the chosen subcommand
};

// Adds a subcommand whose work runs once the environment has started.
CLI::App* addCommand(CLI::App& app, CommandContext& ctx, const std::string& name,
                     const std::string& description, std::function<int()> action);

void addEnvCommand(CLI::App& app, CommandContext& ctx);
void addPortsCommand(CLI::App& app, CommandContext& ctx);
void addMakeImageCommand(CLI::App& app, CommandContext& ctx);
void addCheckImageCommand(CLI::App& app, CommandContext& ctx);
void addSimCommand(CLI::App& app, CommandContext& ctx);
void addBackupCommands(CLI::App& app, CommandContext& ctx);
void addRecoveryCommands(CLI::App& app, CommandContext& ctx);
void addPatchCommands(CLI::App& app, CommandContext& ctx);
void addBuildCommand(CLI::App& app, CommandContext& ctx);

}  // namespace qm::cli
