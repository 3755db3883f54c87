// Random project scripts, with tool runs off, in a folder of their own. Every
// "/" and "%" of the input becomes "_", the script is named relative to that
// folder, and every folder variable gets a "d" in front of its value: a blank
// folder would otherwise make "/TEMP.TXT" and the like at the root. The folder
// sits two levels down in a private one, so that ".." does not leave it either.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "project/project.h"
#include "support/ansi.h"

namespace {

namespace fs = std::filesystem;

const fs::path& workFolder()
{
    static const fs::path folder = [] {
        // Every run makes and removes files: memory is much faster at that than a disk.
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/qm-fuzz-project-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        static const fs::path root = pattern;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8u << 20, 8u << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::atexit([] { fs::remove_all(root); });
        return root / "a" / "w";
    }();
    return folder;
}

constexpr std::string_view FolderVariables[] = {"WORKDIR", "SOURCEDIR", "HEADERDIR", "OBJECTDIR",
                                                "TEMPLATEDIR", "LIBDIR", "UPDATEHEADERFILES"};

bool namesFolder(std::string_view name)
{
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    const std::string upper = qm::support::asciiUpperCase(name);
    for (const std::string_view folder : FolderVariables)
        if (upper == folder) return true;
    return false;
}

std::string confinedScript(const std::uint8_t* data, std::size_t size)
{
    std::string script;
    for (const std::string_view folder : FolderVariables) script += std::string(folder) + "=d\n";
    std::string line;
    auto addLine = [&] {
        const auto equals = line.find('=');
        if (equals != std::string::npos && namesFolder(std::string_view(line).substr(0, equals)))
            line.insert(equals + 1, "d");
        script += line;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        line += c == '/' || c == '%' ? '_' : c;
        if (c == '\n') {
            addLine();
            line.clear();
        }
    }
    addLine();
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path& folder = workFolder();
    // libFuzzer writes its corpus relative to the current folder between runs.
    const fs::path previous = fs::current_path();
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry);
    fs::create_directory(folder / "d");
    fs::current_path(folder);
    std::ofstream("script.prj", std::ios::binary | std::ios::trunc) << confinedScript(data, size);

    qm::project::TProject project;
    project.ToolRunsEnabled = false;
    project.ProcessScript("script.prj");

    fs::current_path(previous);
    return 0;
}
