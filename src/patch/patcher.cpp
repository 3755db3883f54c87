#include "patch/patcher.h"


#include <algorithm>
#include <cstdio>
#include <fstream>

#include "patch/patch_errors.h"
#include "patch/patch_numbers.h"
#include "support/ansi.h"
#include "support/datetime.h"
#include "support/file_utils.h"
#include "support/seam.h"
#include "support/text.h"

namespace qm::patch {
namespace {

// Elapsed time as the log shows it; a run over a day wraps.
std::string elapsedText(std::int64_t ms)
{
    return support::formatDateTime("hh:nn:ss.zzz", static_cast<double>(std::max<std::int64_t>(ms, 0)) /
                                                        static_cast<double>(support::MSecsPerDay));
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the script a line at a time, so that a huge file costs no memory and
// an early error stops the reading too. CR LF and LF both end a line.
class ScriptReader {
public:
    explicit ScriptReader(const std::string& scriptFile) : name_(scriptFile)
    {
        // a pipe or folder would hang the read or never end
        if (support::isRegularFile(scriptFile)) in_.open(scriptFile, std::ios::binary);
        if (!in_.is_open()) throw PatchError("Cannot open script " + scriptFile);
    }
    // The next line without its CR LF; a line over the limit is cut there and
    // tooLong set, the rest of it skipped.
    bool next(std::string& line, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        std::streambuf& buffer = *in_.rdbuf();
        bool any = false;
        for (;;) {
            const auto c = buffer.sbumpc();
            if (c == std::char_traits<char>::eof()) break;
            any = true;
            if (c == '\n') break;
            if (line.size() < TPatcher::MaxLineLength)
                line += static_cast<char>(c);
            else
                tooLong = true;
        }
        if (!any) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    std::string name_;
    std::ifstream in_;
};

}  // namespace

TPatcher::TPatcher(support::Clock& clock)
    : clock_(clock), ownVariables_(std::make_unique<channels::TParamlist>()), variables_(ownVariables_.get())
{
}

TPatcher::TPatcher(channels::TParamlist& params, support::Clock& clock) : clock_(clock), variables_(&params) {}

TPatcher::~TPatcher()
{
    try {
        CloseTarget(false);
    } catch (...) {
        // a failing close must not escape destruction; the writes themselves were checked
    }
}

bool TPatcher::Run(const std::string& scriptFile)
{
    const std::int64_t start = clock_.monotonicMs();
    Report("Start! " + baseName(scriptFile), true, true);
    ScriptReader script(scriptFile);
    lineNumber_ = 0;
    bool tooLong = false;
    for (std::string line; script.next(line, tooLong);) {
        ++lineNumber_;
        if (tooLong) {
            errorText_ = "Line too long! More than " + std::to_string(MaxLineLength) + " characters";
            break;
        }
        ExecuteLine(line);
        if (!errorText_.empty()) break;
    }
    if (errorText_.empty()) {
        // Finished here rather than at destruction, so that a failing close or
        // lock is told while the run can still say so; the target was made
        // whole, so it is kept.
        try {
            CloseTarget(false);
        } catch (const PatchError& e) {
            errorText_ = e.what();
            targetCopied_ = false;
        }
    }
    const bool ok = errorText_.empty();
    std::string message;
    if (ok) {
        message = std::to_string(lineNumber_) + " lines processed.";
    } else {
        message = "Error at lineNo: " + std::to_string(lineNumber_) + "\r\n" + errorText_;
        CloseTarget(true);
    }
    Report(message + "\r\n" + "Ready! " + scriptFile + " " + elapsedText(clock_.monotonicMs() - start), false,
           true);
    return ok;
}

void TPatcher::ExecuteLine(const std::string& asRead)
{
    line_ = asRead;
    try {
        std::string expanded = variables_->Expand(asRead, false);
        if (expanded != asRead) line_ = std::move(expanded);
    } catch (const channels::ExpansionError& e) {
        throw PatchError(std::string(e.what()) + " in line " + std::to_string(lineNumber_));
    }
    const auto eq = line_.find('=');
    command_ = support::asciiUpperCase(std::string_view(line_).substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : line_.substr(eq + 1);

    Outcome out;
    if (dispatch(command_, value, out)) {
        if (!out.error.empty()) errorText_ = out.error;
        if (!out.silent && !support::IsBlank(out.suffix)) Report(asRead + out.suffix, false, false);
        return;
    }
    if (line_.starts_with("//")) {
        if (!support::IsBlank(std::string_view(line_).substr(2))) Report(line_, false, false);
    } else if (!support::IsBlank(line_)) {
        handleVariable(line_);
    }
}

void TPatcher::handleVariable(const std::string& line)
{
    const auto eq = line.find('=');
    const std::string name = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    const bool declared = name == "VARIABLES" ||
                          support::ListContains(variables_->GetValue("VARIABLES", false), name, ",");
    if (!declared) {
        Report("Unknown command at lineNo: " + std::to_string(lineNumber_) + "(ignored)" + "\r\n" + line, false,
               true);
        return;
    }
    // the name as declared: outer blanks would make a variable nobody finds
    const std::string key(support::trimBlanks(name));
    if (value.empty())
        variables_->Remove(key);
    else
        variables_->SetValue(key, value);
    Report("variable: " + line, false, false);
}

void TPatcher::Report(const std::string& text, bool clearFirst, bool always)
{
    if (OnReport) OnReport(text + "\r\n", false);
    if (Console) {
        const std::string shown = support::ReplaceText(text, "\r\n", "\n", false);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return;
    }
    if (clearFirst) support::LinkMessage(support::lmLogClear, std::int64_t{0});
    if (always || ReportAll) support::LinkMessage(support::lmLogPlain, text);
    support::ProcessPendingMessages();
}

PatchTarget& TPatcher::RequireTarget()
{
    if (!target_) throw PatchError("TargetFile not open");
    return *target_;
}

void TPatcher::CloseTarget(bool deleteTarget)
{
    if (target_) {
        auto target = std::move(target_);
        // An unlocked read-only target is locked again; that does not carry over to a next target.
        const bool relock = lock_ || (unlock_ && (targetAttributes_ & support::faReadOnly));
        std::string failure;
        try {
            target->close();
        } catch (const PatchError& e) {
            failure = e.what();
        }
        if (relock && !support::IsReadOnly(targetFile_)) {
            support::ChangeAttributes(targetFile_, support::faReadOnly, true);
            if (!support::IsReadOnly(targetFile_) && failure.empty())
                failure = "Cannot make " + targetFile_ + " read-only";
        }
        if (!failure.empty() && !deleteTarget) throw PatchError(failure);
    }
    // Only a target this run made from its source goes: an existing file the
    // script edited in place is the user's, and a read-only one stays as on
    // the system the scripts were written for.
    if (deleteTarget && targetCopied_ && !targetFile_.empty() && !support::IsReadOnly(targetFile_)) {
        std::remove(targetFile_.c_str());
        targetCopied_ = false;
    }
}

void TPatcher::CopySourceToTarget()
{
    // The source is opened first, so that a missing source leaves an existing target as it was.
    std::ifstream source;
    if (support::isRegularFile(sourceFile_)) source.open(sourceFile_, std::ios::binary);
    if (!source.is_open()) throw PatchError("Cannot open source " + sourceFile_);
    auto target = std::make_unique<PatchTarget>(targetFile_, PatchTarget::Mode::Create);
    targetCopied_ = true;  // only now is the file at that name ours
    std::string block(10000, '\0');
    std::int64_t written = 0;
    while (written < maximumSize_) {
        const auto want = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), maximumSize_ - written);
        source.read(block.data(), static_cast<std::streamsize>(want));
        const auto got = source.gcount();
        if (got > 0) target->write(std::string_view(block).substr(0, static_cast<std::size_t>(got)));
        written += got;
        if (source.bad()) throw PatchError("Cannot read source " + sourceFile_);
        if (got < want) break;
    }
    target->seek(0);
    target_ = std::move(target);
}

std::int64_t TPatcher::scriptPosition(std::string_view text)
{
    return std::int64_t{strictNumber(text)} + fileOffset_ - codeOffset_;
}

std::int64_t TPatcher::positionOrFileSize(std::string_view text)
{
    if (text == "FILESIZE") return RequireTarget().size() + adjustment_;
    return scriptPosition(text);
}

std::string TPatcher::orderedBytes(std::uint32_t value) const
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian_ ? 24 - 8 * i : 8 * i;
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
}

bool TPatcher::exceedsMaximum(const PatchTarget& target, std::int64_t count) const
{
    return count > 0 && target.position() + count > maximumSize_;
}

TPatcher::Outcome TPatcher::maximumError() const
{
    return {{}, "Position exceeds max allowed size! " + line_, true};
}

void TPatcher::refuseTargetAsOutput(const std::string& fileName) const
{
    if (target_ && support::sameFile(fileName, targetFile_))
        throw PatchError("Cannot write " + fileName + ": it is the target");
}

std::string TPatcher::nameWithDirectory(std::string_view name) const
{
    if (name.find('/') != std::string_view::npos) return std::string(name);
    return directory_ + std::string(name);
}

}  // namespace qm::patch
