#include <cstdio>

#include "cli/commands.h"
#include "support/appenv.h"

namespace qm::cli {

void addEnvCommand(CLI::App& app, CommandContext& ctx)
{
    auto* cmd = app.add_subcommand(
        "env", "Start the application environment and print every variable as NAME=VALUE");
    cmd->callback([&ctx] {
        ctx.action = [] {
            for (const auto& [name, value] : support::AppEnv().sortedVariables())
                std::printf("%s=%s\n", name.c_str(), value.c_str());
            return 0;
        };
    });
}

}  // namespace qm::cli
