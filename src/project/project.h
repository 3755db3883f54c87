#pragma once
// Project scripts: NAME=VALUE lines that set variables, fill option lists and
// trigger build steps, each of which writes its options into a subcommand
// file (TEMP.TXT) and runs an external tool through /bin/sh in the project's
// working folder, capturing the tool's output into MyOutPut.TXT there. Work
// that is up to date by the files' times is skipped. Log lines go to the
// status window (code 4 for shown ones, 22 for trace lines).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/paramlist.h"
#include "support/clock.h"
#include "support/datetime.h"

namespace qm::project {

// The state of a build, as flags.
using ProjectState = std::uint8_t;
inline constexpr ProjectState psMissing = 1;   // the last script was missing
inline constexpr ProjectState psRunning = 2;   // a script is being processed
inline constexpr ProjectState psFinished = 4;  // the last script ended
inline constexpr ProjectState psPatched = 16;  // a patch step succeeded
inline constexpr ProjectState psStop = 32;     // a failed EXECUTE or an error ends every script level

// The option lists, by index, with the names scripts give them.
enum OptionList : int {
    optSETENV, optOPTION, optLIB_OPT, optLIB_MOD_OPT, optASM_OPT, optDEPENDENCY, optMESSAGE_TO_IGNORE,
    OptionListCount
};
std::string_view optionListName(int index);

// How a tool run went: startResult is 0, or the system's error code when the
// tool could not be started (or was refused or stopped); exitCode is the
// tool's own.
struct ToolRun {
    int startResult = 0;
    int exitCode = 0;
};

// "CMD /C " + command + " > MyOutPut.TXT" had to fit a 520-character buffer:
// longer command lines are refused, not cut.
inline constexpr std::size_t MaxCommandLine = 519;
// The start result of a refused command line and of a tool stopped by a cancel.
inline constexpr int ToolRefused = -1;
inline constexpr int ToolCancelled = -2;
// Include levels a build may reach; deeper ones end it like any other error.
inline constexpr int MaxNesting = 64;

class TProject {
public:
    explicit TProject(support::Clock& clock = support::systemClock());
    ~TProject();
    TProject(const TProject&) = delete;
    TProject& operator=(const TProject&) = delete;

    // Processes a script file (or "/BIND:script" / "/BMP256TOCGI:input[;output]")
    // and returns the state; an empty set for the two special forms.
    ProjectState ProcessScript(const std::string& arg);

    // A log line: trace lines (show false) go out as code 22 only; shown ones
    // also as a code 4 line with one "." per nesting level.
    void Report(std::string_view text, bool show);
    // Also receives every report, indented, with the show flag (a terminal's trace).
    std::function<void(const std::string& line, bool show)> OnReport;

    void AddOption(int list, std::string_view value);
    void PushState();
    void PopState();

    // Runs command through /bin/sh in workDir, its standard output into
    // workDir/MyOutPut.TXT; with an environment, the tool sees exactly those
    // NAME;VALUE (or NAME=VALUE) entries. A cancel request (AbortState) stops
    // the tool and everything it started.
    ToolRun RunCommand(const std::string& command, const std::string& workDir,
                       const std::vector<std::string>* environment);
    ToolRun RunTool(const std::string& command, const std::string& workDir,
                    const std::vector<std::string>* environment);
    void ShowOutput(const std::string& file);

    // The build steps behind the keywords.
    bool IsUpToDate();
    bool ExecuteStep(int list);
    void SyscallStep();
    void ToolsStep();
    void LibraryStep();
    void UpdateHeaderFiles();
    bool BindStep();
    void BmpToCgiStep();

    channels::TParamlist& variables() { return variables_; }
    const channels::TParamlist& variables() const { return variables_; }
    // Null when the list does not exist.
    const std::vector<std::string>* optionList(int index) const;
    ProjectState state() const { return state_; }
    int nestingLevel() const { return nestingLevel_; }
    std::int64_t lineCount() const { return lineCounter_; }
    std::uint32_t stepCounter() const { return stepCounter_; }
    int lastExitCode() const { return lastExitCode_; }
    const std::string& reason() const { return reason_; }

    // Off: tool runs are reported but nothing is started (for fuzzing scripts).
    bool ToolRunsEnabled = true;
    // Told the process group of a tool when it starts (running) and when it has
    // ended, so that a program ended by a signal can take the tool with it.
    std::function<void(int processGroup, bool running)> OnTool;

private:
    void runKeyword(std::string_view name, std::string_view value, bool& skipNext, bool& leaveScript);
    std::string value(std::string_view name) const;  // GetValue with quotes stripped
    void writeSubcommandFile(const std::vector<std::string>* entries, std::string_view missingText);
    void collectPrototype(const std::string& prototype, std::string header, bool traceCreated);
    void upToDateReaction();
    // A file in a folder variable's folder; a blank folder means the current
    // one, never the root of the file system.
    std::string inFolder(std::string_view folderVariable, std::string_view name) const;

    support::Clock& clock_;
    int nestingLevel_ = -1;
    std::int64_t lineCounter_ = 0;
    std::string currentScript_;
    channels::TParamlist variables_;
    std::array<std::unique_ptr<std::vector<std::string>>, OptionListCount> options_;
    std::vector<std::vector<std::string>> stack_;
    std::vector<bool> stackHasList_;
    ProjectState state_ = psMissing;
    std::string reason_;
    std::string stepLabel_;
    std::uint32_t stepCounter_ = 0;
    int lastExitCode_ = 0;
};

// The name of the function a prototype declares: "int *sys_foo(int x)" gives "sys_foo".
std::string FunctionName(std::string_view prototype);

}  // namespace qm::project
