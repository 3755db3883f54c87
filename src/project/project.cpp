// Reading project scripts: the line loop, the keywords, the state, the
// reports and the option lists.

#include "project/project.h"
#include "project/text_lines.h"

#include <fstream>
#include <stdexcept>

#include "support/ansi.h"
#include "support/appenv.h"
#include "support/file_utils.h"
#include "support/seam.h"
#include "support/text.h"

namespace qm::project {

namespace {

// Written through Report, which drops the CR LF, so it appears in the trace as a plain separator
// line between keywords.
constexpr std::string_view Separator = "--- --- ---\r\n";
// Every report goes out with this code, whether it is shown or not.
constexpr int TraceCode = 22;

// The order must match the OptionList enum, because runKeyword finds a keyword's list by its
// position here: "ASM_OPT" at index 4 is optASM_OPT.
constexpr std::array<std::string_view, OptionListCount> OptionNames = {
    "SETENV", "OPTION", "LIB_OPT", "LIB_MOD_OPT", "ASM_OPT", "DEPENDENCY", "MESSAGE_TO_IGNORE"};

// Only a-z are folded, so any other byte must match exactly. Used for keyword checks and for
// duplicate options.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return support::asciiUpperCase(a) == support::asciiUpperCase(b);
}

// Cuts spaces and tabs from both ends; text made only of them gives an empty string. For example,
// " OPTION " gives "OPTION".
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Returns everything before the last '/', or "." when there is none, or "/" for a file in the
// root: "proj/make.txt" gives "proj" and "make.txt" gives ".".
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }


}  // namespace

// An index out of range gives an empty view instead of failing.
std::string_view optionListName(int index)
{
    return index >= 0 && index < OptionListCount ? OptionNames[static_cast<std::size_t>(index)] : std::string_view();
}

TProject::TProject(support::Clock& clock) : clock_(clock) {}
TProject::~TProject() = default;

std::string TProject::value(std::string_view name) const { return variables_.GetValue(name, true); }

const std::vector<std::string>* TProject::optionList(int index) const
{
    // An index out of range is treated like a list that does not exist.
    if (index < 0 || index >= OptionListCount) return nullptr;
    return options_[static_cast<std::size_t>(index)].get();
}

void TProject::Report(std::string_view text, bool show)
{
    // CR LF pairs are dropped so that each report stays one log line.
    std::string line = support::ReplaceText(text, "\r\n", "", true);
    // One space per nesting level, clamped at zero because the level is -1 outside any script. At
    // level 2, "x" goes out as "  x" and, when shown, as "..  x".
    const std::string indent(static_cast<std::size_t>(std::max(nestingLevel_, 0)), ' ');
    line = indent + line;
    support::LinkMessage(TraceCode, line);
    if (OnReport) OnReport(line, show);
    if (show) {
        support::LinkMessage(support::lmLogPlain,
                             std::string(static_cast<std::size_t>(std::max(nestingLevel_, 0)), '.') + line);
        // Lets the status window draw the shown line while a long build goes on.
        support::ProcessPendingMessages();
    }
}

// A blank entry deletes the whole list, so optionList then returns null. Any other entry is added
// once: one that matches a present entry apart from a-z case is dropped.
void TProject::AddOption(int list, std::string_view entry)
{
    auto& options = options_[static_cast<std::size_t>(list)];
    if (support::IsBlank(entry)) {
        options.reset();
        return;
    }
    if (!options) options = std::make_unique<std::vector<std::string>>();
    for (const std::string& present : *options)
        if (equalsIgnoringCase(present, entry)) return;
    options->emplace_back(entry);
}

// Pushes OptionListCount + 1 entries: the variables first, then each list in index order.
// stackHasList_ runs in step and records which lists existed; an absent list is saved as an empty
// vector.
void TProject::PushState()
{
    stack_.push_back(variables_.Lines());
    stackHasList_.push_back(true);
    for (int i = 0; i < OptionListCount; ++i) {
        const auto& options = options_[static_cast<std::size_t>(i)];
        stack_.push_back(options ? *options : std::vector<std::string>());
        stackHasList_.push_back(options != nullptr);
    }
}

void TProject::PopState()
{
    // Needs at least one full frame of OptionListCount + 1 entries; otherwise it does nothing.
    if (stack_.size() < OptionListCount + 1) return;
    // Pops the lists in reverse index order to mirror PushState. A list is written back only when
    // it existed at the push and still exists now; otherwise it keeps its current contents.
    for (int i = OptionListCount - 1; i >= 0; --i) {
        auto& options = options_[static_cast<std::size_t>(i)];
        if (stackHasList_.back() && options) *options = stack_.back();
        stack_.pop_back();
        stackHasList_.pop_back();
    }
    // The variables were pushed first, so they come off last.
    variables_.Lines() = stack_.back();
    stack_.pop_back();
    stackHasList_.pop_back();
}

ProjectState TProject::ProcessScript(const std::string& arg)
{
    Report(std::string("uProject.TProject.ProcessScript:") + arg, false);
    const std::string upper = support::ansiUpperCase(arg);
    // The argument is upper-cased as on a file system that ignores case; here
    // the names are looked up as the file system spells them.
    if (startsWith(upper, "/BIND:")) {
        variables_.SetValue("MAKEALL", "TRUE");
        // The prefix is 6 characters. The rest is matched against the file system's spelling, and
        // the argument's own spelling is kept when that does not give a regular file.
        const std::string script = support::resolveCaseInsensitive(upper.substr(6));
        variables_.SetValue("BIND", support::isRegularFile(script) ? script : arg.substr(6));
        if (BindStep()) state_ |= psPatched;
        // Both special forms return an empty set whatever the step did, and leave the nesting
        // level untouched.
        return 0;
    }
    if (startsWith(upper, "/BMP256TOCGI:")) {
        variables_.SetValue("MAKEALL", "TRUE");
        // "/BMP256TOCGI:" is 13 characters; the rest is taken from arg in its own case.
        variables_.SetValue("BMP256TOCGI", arg.substr(13));
        BmpToCgiStep();
        return 0;
    }

    // Saved so the catch below can restore the outer script's level and name after an error
    // anywhere at this level.
    const int levelBefore = nestingLevel_;
    const std::string scriptBefore = currentScript_;
    std::string name, valueText;
    state_ = psRunning;
    // nestingLevel_ starts at -1, so the top script runs at level 0 and the check below throws on
    // entering level 64.
    ++nestingLevel_;
    currentScript_ = arg;
    try {
        // A script that includes itself would otherwise recurse until the stack is gone.
        if (nestingLevel_ >= MaxNesting) throw std::runtime_error("Scripts nested deeper than " +
                                                                  std::to_string(MaxNesting) + " levels");
        // Only the first script sets these. For "/p/sdk/proj/make.txt", PROJECTDIR becomes
        // "\"/p/sdk/proj\"" and SDKDIR becomes "\"/p/sdk\"", both quoted.
        if (support::IsBlank(variables_.GetValue("PROJECTDIR", false))) {
            const std::string folder = folderOf(arg);
            variables_.SetValue("PROJECTDIR", "\"" + folder + "\"");
            variables_.SetValue("SDKDIR", "\"" + folderOf(folder) + "\"");
        }
        if (!support::isRegularFile(arg)) {
            Report("Missing \"" + arg + "\"\r\nUse Tessel (File - Full setup - Save) to create the project scripts.",
                   true);
            // A missing script is not an error: the state becomes psMissing plus psFinished, and
            // the calling script goes on.
            state_ = psMissing;
        } else {
            std::ifstream script(arg, std::ios::binary);
            if (!script) {
                Report("Error opening \"" + arg + "\"\r\n", true);
                throw std::runtime_error("cannot read " + arg);
            }
            std::string line;
            bool skipNext = false;
            bool leave = false;
            // state_ is shared with nested calls, so psStop set by an INCLUDEd script or by a
            // failed EXECUTE also ends this loop, and so every level up to the top.
            while (!leave && (state_ & psStop) == 0 && readLine(script, line)) {
                // A cancelled build goes no further than the tool it stopped.
                if (support::AbortState != 0) {
                    state_ |= psStop;
                    break;
                }
                // Counted before the skip and comment checks, so the reported number includes
                // every line read.
                ++lineCounter_;
                // skipNext is set by a CHKENV whose setting did not match, and it drops exactly
                // the following line, whatever that line holds.
                if (skipNext) {
                    skipNext = false;
                    continue;
                }
                if (startsWith(line, "//") || startsWith(line, "\\\\")) continue;
                const auto equals = line.find('=');
                if (equals == std::string::npos) continue;
                // Only the first '=' splits the line, so a value may hold more '=' signs; neither
                // side is trimmed.
                name = line.substr(0, equals);
                valueText = line.substr(equals + 1);
                runKeyword(name, valueText, skipNext, leave);
            }
            Report(Separator, false);
            Report("Script closed.\r\n", false);
        }
        // On the normal path the level drops by one; the catch below resets it to the saved value
        // instead.
        --nestingLevel_;
        currentScript_ = scriptBefore;
        state_ |= psFinished;
        return state_;
    } catch (const std::exception& e) {
        nestingLevel_ = levelBefore;
        currentScript_ = scriptBefore;
        Report("uProject.TProject.ProcessScript:except:" + arg, false);
        Report("LineNo: " + std::to_string(lineCounter_), false);
        // name and valueText live outside the try so that the failing keyword can be reported
        // here.
        Report(name + "=" + valueText, false);
        Report(e.what(), true);  // why the build stopped, also without the trace
        // Replaces every other flag, so the caller and any outer loop see only psStop.
        state_ = psStop;
        return state_;
    }
}

void TProject::runKeyword(std::string_view name, std::string_view rawValue, bool& skipNext, bool& leaveScript)
{
    const std::string keyword = trimmed(name);
    // OPTION and SETENV lines are applied without being echoed in the trace. Only for this check
    // is the keyword trimmed and compared ignoring a-z case.
    if (!equalsIgnoringCase(keyword, "OPTION") && !equalsIgnoringCase(keyword, "SETENV")) {
        Report(Separator, false);
        Report(variables_.Expand(std::string(name) + "=" + std::string(rawValue), true), false);
    }

    // From here on, keywords are compared as written, case and blanks included.
    if (name == "EXIT_IF") {
        // The expanded value names a variable, and the script ends when that variable holds TRUE.
        // For example, "EXIT_IF=LIB_DONE" leaves once LIB_DONE is TRUE, so a script included twice
        // stops early the second time.
        if (value(variables_.Expand(rawValue, true)) == "TRUE") {
            Report("Already invoked.\r\n", false);
            leaveScript = true;
        }
        return;
    }
    // A blank file name removes the date variable. Otherwise the file's time is stored as fourteen
    // digits, from year down to seconds.
    if (name == "CONSTANT_DEPENDENCY_FILE") {
        if (support::IsBlank(rawValue)) {
            variables_.Remove("CONSTANT_DEPENDENCY_FILEDATE");
        } else {
            const support::TDateTime time = support::FileDateTime(variables_.Expand(rawValue, true));
            variables_.SetValue("CONSTANT_DEPENDENCY_FILEDATE", support::formatDateTime("yyyymmddhhnnss", time));
        }
        return;
    }
    // The value is "SETTING;WANTED". When the stored setting differs from WANTED, ignoring case,
    // the next line is skipped; without a ';', WANTED is empty.
    if (name == "CHKENV") {
        const std::string text(rawValue);
        const auto semicolon = text.find(';');
        const std::string setting = text.substr(0, semicolon);
        const std::string wanted = semicolon == std::string::npos ? std::string() : text.substr(semicolon + 1);
        if (support::ansiUpperCase(support::ReadSetting(setting)) != support::ansiUpperCase(wanted)) skipNext = true;
        return;
    }
    if (name == "INCLUDE") {
        // Runs the expanded file as a nested script. Its outcome is seen through state_, not
        // through the return value.
        ProcessScript(variables_.Expand(rawValue, true));
        return;
    }

    // Every other keyword is also stored as a variable, and an empty value removes it, so the
    // steps can find their input by name.
    variables_.SetValue(name, rawValue);
    if (rawValue.empty()) variables_.Remove(name);

    if (name == "EXECUTE") {
        // A value that mentions ASM_CMD runs with the ASM_OPT list, and any other value with
        // OPTION. A failed step stops every script level.
        const bool assembler = std::string_view(rawValue).find("ASM_CMD") != std::string_view::npos;
        if (!ExecuteStep(assembler ? optASM_OPT : optOPTION)) state_ |= psStop;
    } else if (name == "SYSCALL") {
        SyscallStep();
    } else if (name == "TOOLS") {
        ToolsStep();
    } else if (name == "UPDATEHEADERFILES") {
        UpdateHeaderFiles();
    } else if (name == "DELFILE") {
        const std::string file = variables_.Expand(rawValue, true);
        // The result of remove is not checked, so a missing file is not an error.
        if (!file.empty()) std::remove(file.c_str());
    } else if (name == "BMP256TOCGI") {
        BmpToCgiStep();
    } else if (name == "BIND") {
        if (BindStep()) state_ |= psPatched;
    } else if (name == "PUSH") {
        PushState();
    } else if (name == "POP") {
        PopState();
    } else {
        // Unknown names stay only as variables. An option keyword appends to its list; SETENV
        // entries are expanded now, and the others are kept unexpanded.
        for (int i = 0; i < OptionListCount; ++i)
            if (name == OptionNames[static_cast<std::size_t>(i)]) {
                AddOption(i, i == optSETENV ? variables_.Expand(rawValue, true) : std::string(rawValue));
                break;
            }
    }
}

}  // namespace qm::project
