/*
 * Registers subcommands so that parsing only records the chosen command's action in the shared
 * context, and defines env, which prints the started environment's variables in sorted order.
 */
#include <cstdio>

#include "cli/commands.h"
#include "support/appenv.h"

namespace qm::cli {

CLI::App* addCommand(CLI::App& app, CommandContext& ctx, const std::string& name,
                     const std::string& description, std::function<int()> action)
{
    auto* cmd = app.add_subcommand(name, description);
    // CLI11 runs this callback after parsing, and it copies the action into ctx, which must
    // outlive the application.
    cmd->callback([&ctx, action = std::move(action)] { ctx.action = action; });
    return cmd;
}

void addEnvCommand(CLI::App& app, CommandContext& ctx)
{
    addCommand(app, ctx, "env", "Start the application environment and print every variable as NAME=VALUE", [] {
        for (const auto& [name, value] : support::AppEnv().sortedVariables())
            std::printf("%s=%s\n", name.c_str(), value.c_str());
        return 0;
    });
}

}  // namespace qm::cli
