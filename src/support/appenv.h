#pragma once
// The application environment: the process-wide table of named text variables
// filled before anything else runs (configuration path, product name, version,
// system text...). Only registered names can be set; names given at start-up
// are protected through PL so that later defaults do not replace them.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::support {

class TAppEnv {
public:
    TAppEnv();  // registers the program's names and the site variables

    void RegisterID(std::string_view name, bool notEmpty);
    bool IsRegistered(std::string_view name) const;

    std::string PGetValue(std::string_view name) const;
    void PSetValue(std::string_view name, std::string_view value);
    int GetInteger(std::string_view name) const;
    void SetInteger(std::string_view name, int number);

    // NAME=VALUE lines in the order they were first set.
    const std::vector<std::string>& Lines() const { return lines_; }
    std::vector<std::pair<std::string, std::string>> sortedVariables() const;

    // Marks a name as given at start-up: PL gets it, PSetValue leaves it alone.
    void protect(std::string_view name);
    bool isProtected(std::string_view name) const;

private:
    struct Registered {
        std::string name;
        bool notEmpty;
    };
    const Registered* findRegistered(std::string_view name) const;
    std::vector<std::string>::iterator findLine(std::string_view name);
    std::vector<std::string>::const_iterator findLine(std::string_view name) const;
    void storeRaw(std::string_view name, std::string_view value);

    std::vector<std::string> lines_;
    std::vector<Registered> registered_;
};

// The names this program sets or reads, then the site variables it only registers.
const std::vector<std::string_view>& programVariableNames();
const std::vector<std::string_view>& siteVariableNames();
const std::vector<std::string_view>& notEmptySiteVariableNames();

// What the start-up reads from outside; the defaults come from the machine.
struct StartupInputs {
    std::vector<std::string> arguments;  // the command line's words
    std::string programPath;             // for FA
    std::string programFolder;           // PD: where the program's own files are written
    std::string currentFolder;           // CD
    std::string homeFolder;              // where a parameter file is looked for
    static StartupInputs fromMachine(std::vector<std::string> arguments);
};

// Sets PD and CD, then fills the environment from the version record, the
// parameter file, the arguments, the configuration file's AppEnv section and the
// defaults. existedBefore adds the ERROR note of a second start-up.
void PreLoadAppEnv(TAppEnv& env, const StartupInputs& inputs, bool existedBefore);

// The process's environment, created on first use.
TAppEnv& AppEnv();
bool AppEnvExists();
// Runs the start-up on the process's environment.
void StartAppEnv(const StartupInputs& inputs);
// Releases the process's environment (at shutdown, and between tests).
void ShutdownAppEnv();

// The process environment variable, else the registry value under
// "SoftWare\" + IN; empty when neither exists.
std::string ReadSetting(std::string_view name);

}  // namespace qm::support
