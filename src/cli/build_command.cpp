#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/signals.h"
#include "project/project.h"
#include "support/seam.h"

namespace qm::cli {

void addBuildCommand(CLI::App& app, CommandContext& ctx)
{
    struct BuildOptions {
        std::string project;
        bool trace = false;
    };
    auto options = std::make_shared<BuildOptions>();
    auto* cmd = addCommand(
        app, ctx, "build",
        "Run a project script (*.PRJ) and the tools it names; the lines a window would show go to standard "
        "output. Exit 0 when the build ran through, 1 when the script is missing, a tool failed or the build "
        "was cancelled (Ctrl-C stops the running tool)",
        [options] {
            project::TProject project;
            if (options->trace)
                // Shown lines already reach the terminal through the sink; only the rest is printed here.
                project.OnReport = [](const std::string& line, bool show) {
                    if (show) return;
                    std::fwrite(line.data(), 1, line.size(), stdout);
                    std::fputc('\n', stdout);
                    std::fflush(stdout);
                };
            project.OnTool = registerToolGroup;
            // The tools run in the project's folder, so the folder must not depend on where we are.
            const project::ProjectState state =
                project.ProcessScript(std::filesystem::absolute(options->project).lexically_normal().string());
            // A tool cancelled on the script's last line leaves no later line to notice it.
            const bool failed = (state & (project::psStop | project::psMissing)) != 0 || support::AbortState != 0;
            return failed ? 1 : 0;
        });
    cmd->add_option("project", options->project, "The project script (*.PRJ)")->required();
    cmd->add_flag("--trace", options->trace, "Also print the trace lines: every script line, command and result");
}

}  // namespace qm::cli
