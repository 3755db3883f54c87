/*
 * Builds the list of selectable serial ports: each probe pattern is globbed in order, its matches
 * are sorted naturally, and only the paths that open exclusively are kept. It then picks the port
 * to select. The configured port wins if it is listed, matched exactly first and then without
 * regard to case. Otherwise the first port found is selected and saved to the configuration. With
 * auto detection off, only the configured port is listed, and nothing is probed.
 */
#include "channels/port_detection.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "channels/serial_channel.h"
#include "support/ansi.h"
#include "support/errors.h"
#include "support/platform.h"

namespace qm::channels {
namespace {

// ttyS2 before ttyS10: compare the text before the trailing number, then the number.
bool naturalLess(const std::string& a, const std::string& b)
{
    const auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
        const std::string digits = s.substr(i);
        // A name without trailing digits gets -1, so it sorts before any numbered one of the same
        // stem; "ttyS2" splits to ("ttyS", 2) and so comes before ("ttyS", 10).
        return std::make_pair(s.substr(0, i), digits.empty() ? -1L : std::strtol(digits.c_str(), nullptr, 10));
    };
    return split(a) < split(b);
}

std::vector<std::string> globSorted(const std::string& pattern)
{
    std::vector<std::string> out;
    glob_t g{};
    // A glob error or no match leaves the list empty for this pattern.
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    std::sort(out.begin(), out.end(), naturalLess);
    return out;
}

}  // namespace

std::string simulatorPortsFolder()
{
    return support::runtimeFolder() + "/quillmark-ports";
}

PortProbe PortProbe::standard()
{
    return {{"/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*", simulatorPortsFolder() + "/*"}};
}

bool portCanBeOpened(const std::string& path)
{
    const int fd = openSerialPortExclusively(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string DetectComPorts(support::Configuration& config, std::vector<std::string>& list, const PortProbe& probe)
{
    list.clear();
    const std::string configured = config.comPort();
    if (!config.autoComPortDetection()) {
        list.push_back(configured);
        return configured;
    }
    for (const auto& pattern : probe.patterns)
        for (const auto& path : globSorted(pattern))
            if (portCanBeOpened(path)) list.push_back(path);

    if (std::find(list.begin(), list.end(), configured) != list.end()) return configured;
    for (const auto& port : list)
        if (support::sameTextIgnoringCase(port, configured)) return port;
    // Nothing could be opened: an empty port is selected, and the configuration is left unchanged.
    if (list.empty()) return {};
    try {
        config.setComPort(list.front());
    } catch (const support::IniWriteError&) {
        // Detection never fails; the port is still selected for this run.
    }
    return list.front();
}

}  // namespace qm::channels
