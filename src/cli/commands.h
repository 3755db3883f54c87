#pragma once
// Each subcommand adds itself to the application and leaves the work to run
// once the application environment has started.

#include <functional>

#include <CLI/CLI.hpp>

namespace qm::cli {

struct CommandContext {
    bool assumeYes = false;
    std::function<int()> action;  // set by the chosen subcommand
};

void addEnvCommand(CLI::App& app, CommandContext& ctx);

}  // namespace qm::cli
