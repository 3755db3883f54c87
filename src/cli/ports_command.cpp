/*
 * Adds the "ports" subcommand, which reads the configuration from the application environment,
 * prints each serial port DetectComPorts found on its own line, then the selected one, and always
 * exits 0.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "channels/port_detection.h"
#include "cli/commands.h"
#include "support/config.h"

namespace qm::cli {

void addPortsCommand(CLI::App& app, CommandContext& ctx)
{
    addCommand(app, ctx, "ports", "List the serial ports that can be used and the one the configuration selects", [] {
        auto config = support::Configuration::fromAppEnv();
        std::vector<std::string> ports;
        const std::string selected = channels::DetectComPorts(config, ports);
        for (const auto& port : ports) std::printf("%s\n", port.c_str());
        std::printf("selected: %s\n", selected.c_str());
        return 0;
    });
}

}  // namespace qm::cli
