// Random patch scripts against a small target in a folder of their own. Every
// "/" and "%" of the input becomes "_", so that no name can reach outside that
// folder (not even through DIRECTORY's settings), and files may not grow past
// a few MiB, so that a huge GOTO or INSERTCHAR ends in an error, not a full disk.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "patch/patch_errors.h"
#include "patch/patcher.h"

namespace {

const std::filesystem::path& workFolder()
{
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/qm-fuzz-patch-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        std::filesystem::path path = pattern;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8u << 20, 8u << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::atexit([] { std::filesystem::remove_all(workFolder()); });
        return path;
    }();
    return folder;
}

void writeFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& folder = workFolder();
    // Scripts name files relative to the current folder; libFuzzer writes its
    // corpus relative to it between runs, so it is put back afterwards.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry);

    std::string target(256, '\0');
    for (std::size_t i = 0; i < target.size(); ++i) target[i] = static_cast<char>(i);
    writeFile("t.bin", target);
    writeFile("s.bin", std::string(300, '\x5C'));

    std::string script = "TARGETFILE=t.bin\n";
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        script += c == '/' || c == '%' ? '_' : c;
    }
    writeFile("script.psc", script);

    try {
        qm::patch::TPatcher patcher;
        patcher.Run("script.psc");
    } catch (const qm::patch::PatchError&) {
        // an exception that ends the run is a valid outcome
    }
    std::filesystem::current_path(previous);
    return 0;
}
