// Start-up with arbitrary command-line words and an arbitrary configuration
// file: only the documented errors may come out, and the result stays usable.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/appenv.h"
#include "support/errors.h"

namespace {

// Makes the scratch folder once per process, when first called: mkdtemp fills in the XXXXXX and
// the run aborts if it cannot. Every later input reuses the same folder and overwrites its x.ini.
const std::string& scratch()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/qmfuzz-appenv-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qm::support;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first line is the configuration file, the rest are words.
    const auto nl = bytes.find('\n');
    // With no newline the whole input is the configuration and no words follow it.
    const std::string ini = nl == std::string::npos ? bytes : bytes.substr(0, nl);
    const std::string iniPath = scratch() + "/x.ini";
    if (std::FILE* f = std::fopen(iniPath.c_str(), "wb")) {
        std::string content = "[AppEnv]\n";
        // The text goes under an [AppEnv] header, and each ';' becomes a line break, so one input
        // line can carry several configuration lines.
        for (char c : ini) content += c == ';' ? '\n' : c;
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    StartupInputs in;
    in.programPath = "/proc/self/exe";
    in.programFolder = scratch();
    in.currentFolder = scratch();
    // This home folder is never created.
    in.homeFolder = scratch() + "/nohome";
    in.arguments.push_back("IF=" + iniPath);
    if (nl != std::string::npos) {
        std::size_t start = nl + 1;
        // A trailing newline gives one last empty word: for "a\n", start is 2, which equals the
        // size, find returns npos, and "" is pushed before the break.
        while (start <= bytes.size()) {
            const auto end = bytes.find('\n', start);
            in.arguments.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    TAppEnv env;
    try {
        // SupportError is the allowed way to refuse the input; any other exception escapes this
        // function and stops the fuzzer.
        PreLoadAppEnv(env, in, false);
    } catch (const SupportError&) {
        return 0;
    }
    // After a load that succeeds, every stored line must hold '=', and PN must be Quillmark unless
    // it is protected.
    for (const auto& line : env.Lines())
        if (line.find('=') == std::string::npos) std::abort();
    if (env.PGetValue("PN") != "Quillmark" && !env.isProtected("PN")) std::abort();
    return 0;
}
