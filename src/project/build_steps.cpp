// The build steps behind EXECUTE, SYSCALL, TOOLS, UPDATEHEADERFILES, BIND and
// BMP256TOCGI: each decides by the files' times whether there is anything to
// do, writes the tool's options into the subcommand file and runs the tool.

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "patch/bmp_converters.h"
#include "patch/patcher.h"
#include "project/project.h"
#include "project/text_lines.h"
#include "support/file_utils.h"
#include "support/text.h"
#include "support/time_helpers.h"

namespace qm::project {

namespace {

// writeSubcommandFile writes this file into WORKDIR. Each tool gets it by this bare name after
// -SUB=, with WORKDIR as its folder.
constexpr std::string_view SubcommandFile = "TEMP.TXT";

// Always yields at least one field. "a;;b" gives a, an empty field and b, and an empty text gives
// one empty field.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const auto next = text.find(separator, at);
        fields.push_back(text.substr(at, next - at));
        if (next == std::string::npos) return fields;
        at = next + 1;
    }
}

std::string field(const std::vector<std::string>& fields, std::size_t index)
{
    return index < fields.size() ? fields[index] : std::string();
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// "YYYYMMDDHHNNSS" as a date-time; a blank or malformed text is the zero date-time.
support::TDateTime stampTime(const std::string& text)
{
    // A negative result is taken as 0, so a blank stamp never counts as newer than a readable one.
    const support::TDateTime t = support::ParseDateTime(text, "YYYYMMDDHHNNSS");
    return t < 0 ? 0 : t;
}

std::string withoutPath(const std::string& name)
{
    const auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void writeLines(const std::string& path, const std::vector<std::string>& lines)
{
    // Lines end in CR LF. An empty list leaves an empty file, and a failed write throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\r\n";
    out.flush();
    if (!out) throw std::runtime_error("Cannot write " + path);
}

}  // namespace

// Takes the name that runs back from the first '(' to the nearest '*' or space. "int *Foo(void)"
// gives Foo, but "int Foo (void)" gives an empty name because a space stands right before the '('.
// A text with no '(' also gives an empty name.
std::string FunctionName(std::string_view prototype)
{
    const auto paren = prototype.find('(');
    if (paren == std::string_view::npos) return {};
    std::size_t start = paren;
    while (start > 0 && prototype[start - 1] != '*' && prototype[start - 1] != ' ') --start;
    return std::string(prototype.substr(start, paren - start));
}

// True means nothing to do. Forced builds are never up to date, a blank DEPENDANT always is, and a
// missing DEPENDANT never is. Otherwise the dependant must be no older than DEPENDENCY and every
// extra dependency.
bool TProject::IsUpToDate()
{
    reason_.clear();
    bool result = false;
    if (value("MAKEALL") == "TRUE" || value("FORCEUPDATE") == "TRUE") return false;
    const std::string dependant = value("DEPENDANT");
    if (support::IsBlank(dependant)) return true;
    if (!support::isRegularFile(dependant)) return false;
    const std::string dependency = value("DEPENDENCY");
    support::TDateTime newest = 0;
    if (support::isRegularFile(dependency)) {
        newest = support::FileDateTime(dependency);
    } else {
        // A missing dependency counts as up to date but leaves a reason. upToDateReaction reports
        // that reason, and it stops the SYSCALL and TOOLS steps before their library step.
        reason_ = "Dependency: \"" + dependency + "\" does not exist!";
        result = true;
    }
    if (const auto* extra = optionList(optDEPENDENCY))
        for (const std::string& entry : *extra)
            newest = std::max(newest, support::FileDateTime(variables_.Expand(entry, true)));
    // Example: a dependant from 10:00 with a dependency from 9:00 is up to date, but an extra
    // dependency from 11:00 makes it out of date.
    if (!(support::FileDateTime(dependant) < newest)) result = true;
    return result;
}

std::string TProject::inFolder(std::string_view folderVariable, std::string_view name) const
{
    const std::string folder = value(folderVariable);
    // A blank folder leaves the name alone. With an empty name the result is the folder plus "/",
    // for use as a prefix.
    if (support::IsBlank(folder)) return std::string(name);
    return folder + "/" + std::string(name);
}

void TProject::upToDateReaction()
{
    if (support::IsBlank(reason_)) Report("No news!\r\n", false);
    else Report(reason_ + "\r\n", true);
}

// The file is rewritten on every call. It holds the expanded entries, each one also reported, or
// else the missing text as its one line, or nothing.
void TProject::writeSubcommandFile(const std::vector<std::string>* entries, std::string_view missingText)
{
    const std::string path = inFolder("WORKDIR", SubcommandFile);
    Report("options:\r\n", false);
    std::vector<std::string> lines;
    if (entries) {
        for (const std::string& entry : *entries) {
            lines.push_back(variables_.Expand(entry, false));
            Report(lines.back() + "\r\n", false);
        }
    } else if (!missingText.empty()) {
        lines.emplace_back(missingText);
        Report(missingText, false);
    }
    writeLines(path, lines);
}

void TProject::collectPrototype(const std::string& prototype, std::string header, bool traceCreated)
{
    // A header named without a folder is taken from HEADERDIR. Prototypes gather in the header
    // name plus .TMP, which starts empty rather than as a copy of the header.
    if (header.find_first_of("/\\") == std::string::npos) header = inFolder("HEADERDIR", header);
    const std::string collection = header + ".TMP";
    std::vector<std::string> lines;
    {
        std::ifstream in(collection, std::ios::binary);
        if (in) {
            std::string line;
            while (readLine(in, line)) lines.push_back(line);
        } else {
            writeLines(collection, {});
            if (traceCreated) Report("created:" + collection + "\r\n", false);
        }
    }
    // A prototype already contained in any line, even as part of a longer one, is not added again.
    for (const std::string& line : lines)
        if (line.find(prototype) != std::string::npos) return;
    std::ofstream out(collection, std::ios::binary | std::ios::app);
    out << prototype << ";\r\n";
    out.flush();
    if (!out) throw std::runtime_error("Cannot write " + collection);
}

bool TProject::ExecuteStep(int list)
{
    stepCounter_ += 0x100;
    // An up-to-date step counts as success without running the tool.
    if (IsUpToDate()) {
        upToDateReaction();
        return true;
    }
    const std::string command = value("EXECUTE");
    const std::string workDir = value("WORKDIR");
    // Without an option list, the tool receives the matching not-assigned text as its only line.
    writeSubcommandFile(optionList(list), list == optASM_OPT ? "FOption[ optASM_OPT ] not assigned."
                                                             : "FOption[ optOPTION ] not assigned.");
    stepLabel_ = value("PROG");
    const ToolRun run = RunTool(quoted(command) + " -SUB=" + std::string(SubcommandFile), workDir,
                                optionList(optSETENV));
    // A command line that could not be run is a failed run too.
    return run.startResult != ToolRefused && run.startResult != ToolCancelled && run.exitCode == 0;
}

// SYSCALL holds number;prototype;header;stamp. For "12;int *Foo(void);sys.h;..." the step writes
// SOURCEDIR/Foo.SRC from the template, runs ASM_CMD toward OBJECTDIR/Foo.OBJ and then runs the
// library step.
void TProject::SyscallStep()
{
    stepCounter_ += 1;
    std::string command = quoted(value("ASM_CMD"));
    const std::string workDir = value("WORKDIR");
    const std::vector<std::string> fields = split(value("SYSCALL"), ';');
    const std::string number = field(fields, 0), prototype = field(fields, 1), header = field(fields, 2),
                      stamp = field(fields, 3);
    const std::string name = FunctionName(prototype);
    // Without a number or a function name the step ends with no report. A blank header is
    // reported, but the build goes on.
    if (support::IsBlank(number) || support::IsBlank(name)) return;
    if (support::IsBlank(header)) Report("Empty headerfilename.\r\n", true);
    else collectPrototype(prototype, header, true);

    variables_.SetValue("SOURCEFILE", quoted(inFolder("SOURCEDIR", name + ".SRC")));
    variables_.SetValue("TARGETFILE", quoted(inFolder("OBJECTDIR", name + ".OBJ")));
    // A stamp newer than CONSTANT_DEPENDENCY_FILEDATE forces the build. IsUpToDate still reads
    // DEPENDENCY and DEPENDANT as earlier steps left them, since this step sets neither.
    variables_.SetValue("FORCEUPDATE",
                        stampTime(stamp) > stampTime(value("CONSTANT_DEPENDENCY_FILEDATE")) ? "TRUE" : "FALSE");
    variables_.SetValue("PROG", name);

    if (IsUpToDate()) {
        upToDateReaction();
        if (!support::IsBlank(reason_)) return;  // only "No news!" goes on to the library
    } else {
        const std::string templateFile = inFolder("TEMPLATEDIR", "SYSCALL_TEMPLATE.SRC");
        if (!support::isRegularFile(templateFile)) {
            Report("missing:" + templateFile + "\r\n", false);
            return;
        }
        std::vector<std::string> source;
        {
            std::ifstream in(templateFile, std::ios::binary);
            std::string line;
            while (readLine(in, line)) {
                line = support::ReplaceText(line, "<name>", name, false);
                source.push_back(support::ReplaceText(line, "<number>", number, false));
            }
        }
        writeLines(inFolder("SOURCEDIR", name + ".SRC"), source);
        writeSubcommandFile(optionList(optASM_OPT), "FOption[ optOPT ] not assigned.");
        command += " -SUB=" + std::string(SubcommandFile);
        stepLabel_ = number + " " + name;
        // The tool's result is not checked, and the library step follows either way.
        RunTool(command, workDir, optionList(optSETENV));
    }
    LibraryStep();
    // Removed only after LibraryStep, whose IsUpToDate check sees the same FORCEUPDATE and so is
    // forced as well.
    variables_.Remove("FORCEUPDATE");
}

void TProject::ToolsStep()
{
    stepCounter_ += 0x10000;
    const std::string workDir = value("WORKDIR");
    const std::vector<std::string> fields = split(value("TOOLS"), ';');
    const std::string prototype = field(fields, 0), header = field(fields, 1);
    const std::string name = FunctionName(prototype);
    std::string headerBase = withoutPath(header);
    // The header's base name ends at its first dot, so "inc/io.h" gives "io".
    headerBase = headerBase.substr(0, headerBase.find('.'));
    if (support::IsBlank(name)) return;
    if (!support::IsBlank(prototype) && !support::IsBlank(header)) collectPrototype(prototype, header, false);

    struct Candidate {
        std::string file;
        bool cpp;
    };
    // Tried in this order, and the first existing file wins: for Foo with header io.h that is
    // Foo.CPP, io.CPP, Foo.ASM, Foo.SRC. A .CPP source uses COMPILE_CMD and optOPTION; the others
    // use ASM_CMD and optASM_OPT.
    const Candidate candidates[] = {{inFolder("SOURCEDIR", name + ".CPP"), true},
                                    {inFolder("SOURCEDIR", headerBase + ".CPP"), true},
                                    {inFolder("SOURCEDIR", name + ".ASM"), false},
                                    {inFolder("SOURCEDIR", name + ".SRC"), false}};
    const Candidate* source = nullptr;
    for (const Candidate& c : candidates)
        if (support::isRegularFile(c.file)) {
            source = &c;
            break;
        }
    if (!source) {
        Report("Missing \"" + inFolder("SOURCEDIR", name) + "\"", true);
        return;
    }
    std::string command = quoted(value(source->cpp ? "COMPILE_CMD" : "ASM_CMD"));
    variables_.SetValue("SOURCEFILE", source->file);
    variables_.SetValue("DEPENDENCY", source->file);
    variables_.SetValue("TARGETFILE", inFolder("OBJECTDIR", name + ".OBJ"));
    // DEPENDANT takes the TARGETFILE value just set, so the object is compared with its source.
    variables_.SetValue("DEPENDANT", value("TARGETFILE"));
    variables_.SetValue("PROG", name);

    if (IsUpToDate()) {
        upToDateReaction();
        if (!support::IsBlank(reason_)) return;  // only "No news!" goes on to the library
    } else {
        writeSubcommandFile(optionList(source->cpp ? optOPTION : optASM_OPT), {});
        stepLabel_ = name;
        command += " -SUB=" + std::string(SubcommandFile);
        RunTool(command, workDir, optionList(optSETENV));
    }
    LibraryStep();
}

void TProject::LibraryStep()
{
    std::string command = quoted(value("LNK_CMD"));
    bool wrap = false;
    if (support::IsBlank(value("LIBRARY"))) {
        Report("Missing library.\r\n", true);
        return;
    }
    const std::string library = inFolder("LIBDIR", value("LIBRARY") + ".LIB");
    const bool libraryExists = support::isRegularFile(library);
    // This function never clears LIBNEW, so once it is set, each later library step skips its
    // up-to-date exit. When several LIBNEW lines exist, the last one decides.
    if (!libraryExists) variables_.SetValue("LIBNEW", "TRUE");
    variables_.SetValue("DEPENDENCY", inFolder("OBJECTDIR", value("PROG") + ".OBJ"));
    variables_.SetValue("DEPENDANT", library);

    std::string stored;
    for (const std::string& line : variables_.Lines())
        if (support::NameOfPair(line) == "LIBNEW") stored = support::ValueOfPair(line);
    if (IsUpToDate() && stored != "TRUE") {
        upToDateReaction();
        // DEPENDENCY and DEPENDANT are removed only when no reason was reported.
        if (support::IsBlank(reason_)) {
            variables_.Remove("DEPENDENCY");
            variables_.Remove("DEPENDANT");
        }
        return;
    }

    std::vector<std::string> entries;
    // An existing library gets the modify options. A new one gets the object file on the command
    // line and a wrapped command. The LIB_OPT entries follow in both cases.
    if (libraryExists) {
        Report("options:\r\n", false);
        if (const auto* modify = optionList(optLIB_MOD_OPT)) entries = *modify;
    } else {
        command += " " + quoted(variables_.Expand("$(OBJECTDIR)/$(PROG).OBJ", true));
        wrap = true;
    }
    if (const auto* always = optionList(optLIB_OPT)) entries.insert(entries.end(), always->begin(), always->end());
    writeSubcommandFile(&entries, {});
    command += " -SUB=" + std::string(SubcommandFile);
    // The interpreter drops the outer pair of a command that holds more than two quotes.
    if (wrap) command = quoted(command);
    RunTool(command, value("WORKDIR"), optionList(optSETENV));
    variables_.Remove("DEPENDENCY");
    variables_.Remove("DEPENDANT");
}

void TProject::UpdateHeaderFiles()
{
    // A blank UPDATEHEADERFILES makes the prefix empty, so the current folder is searched.
    const std::string folder = inFolder("UPDATEHEADERFILES", "");
    for (const support::FileEntry& entry : support::findFiles(folder + "*.TMP")) {
        if (support::IsDirectory(entry)) continue;
        // Each X.TMP pairs with the header X, found by cutting the last four characters, ".TMP".
        const std::string base = entry.name.substr(0, entry.name.size() - 4);
        const std::string collected = folder + entry.name, header = folder + base;
        // When CompareFiles reports no difference, the collection is dropped and the header keeps
        // its file time, which is what IsUpToDate compares. Otherwise the collection replaces the
        // header.
        if (support::CompareFiles(collected, header, true).empty()) {
            std::remove(collected.c_str());
        } else {
            std::remove(header.c_str());
            std::rename(collected.c_str(), header.c_str());
        }
    }
}

bool TProject::BindStep()
{
    // Unlike ExecuteStep, an up-to-date bind returns false.
    if (IsUpToDate()) {
        upToDateReaction();
        return false;
    }
    // The patcher works on the project's own variable list and clock, and its report lines go to
    // the project's report.
    patch::TPatcher patcher(variables_, clock_);
    patcher.Console = false;
    patcher.OnReport = [this](const std::string& text, bool) { Report(text, false); };
    return patcher.Run(value("BIND"));
}

void TProject::BmpToCgiStep()
{
    if (IsUpToDate()) {
        upToDateReaction();
        return;
    }
    const std::string argument = value("BMP256TOCGI");
    // The converters are tried in turn, and a true result ends the step. The icon converter comes
    // last, and its result is not checked.
    if (patch::Bmp256ToCgi(argument)) return;
    if (patch::Bmp24ToCgi(argument)) return;
    patch::BmpToIcon(argument);
}

}  // namespace qm::project
