#pragma once
// The patch-script interpreter. A script edits one target file line by line:
// it makes the target from a source or opens it, moves a position in it,
// writes bytes, texts, dates, sizes and slices of other files, sums ranges
// into a checksum, checks bytes, and draws text into a display image kept in
// the target.
//
// Script errors end the run after the current line: Run reports them, removes
// a target it made by copying and returns false. Exceptions (no target, a
// number that must convert but does not, failing file work) end the run at
// once, keep the target, and pass to the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/paramlist.h"
#include "patch/patch_target.h"
#include "support/clock.h"

namespace qm::patch {

class TPatcher {
public:
    // Receives every report line (text + "\r\n"); the flag is always false.
    using ReportHandler = std::function<void(const std::string& text, bool flag)>;

    // With a variable list of its own.
    explicit TPatcher(support::Clock& clock = support::systemClock());
    // On the caller's list, which stays the caller's.
    explicit TPatcher(channels::TParamlist& params, support::Clock& clock = support::systemClock());
    ~TPatcher();
    TPatcher(const TPatcher&) = delete;
    TPatcher& operator=(const TPatcher&) = delete;

    ReportHandler OnReport;
    bool Console = false;     // report lines to standard output instead of the window
    bool ReportAll = false;   // every report line to the window, not only the main ones

    bool Run(const std::string& scriptFile);

    // Longer lines are a script error; no script needs them, and a line is
    // expanded, split and reported whole.
    static constexpr std::size_t MaxLineLength = 1 << 20;

private:
    // What one command did: the report suffix, and whether a failure stops
    // the run after this line (the error text) and keeps its line unreported.
    struct Outcome {
        std::string suffix;
        std::string error;
        bool silent = false;
    };
    using Fields = std::vector<std::string_view>;

    void ExecuteLine(const std::string& asRead);
    void Report(const std::string& text, bool clearFirst, bool always);
    PatchTarget& RequireTarget();
    void CloseTarget(bool deleteTarget);
    void CopySourceToTarget();
    void handleVariable(const std::string& line);
    // Runs the command of that (upper-case) name; false when there is none.
    bool dispatch(const std::string& command, std::string_view value, Outcome& out);
    Fields fieldsOf(std::string_view value) const;  // split at the delimiter

    // Script positions: number + file offset - code offset, or FILESIZE.
    std::int64_t scriptPosition(std::string_view text);
    std::int64_t positionOrFileSize(std::string_view text);
    std::string orderedBytes(std::uint32_t value) const;
    std::string nameWithDirectory(std::string_view name) const;
    // Writes may not carry the target past the maximum size.
    bool exceedsMaximum(const PatchTarget& target, std::int64_t count) const;
    Outcome maximumError() const;
    // An output of a command may not replace the target under its feet.
    void refuseTargetAsOutput(const std::string& fileName) const;

    // Commands
    Outcome cmdDirectory(std::string_view value);
    Outcome cmdFlag(bool& flag, std::string_view value);
    Outcome setOffset(std::int32_t& field, std::string_view value);  // CODEOFFSET, MAXSIZE, FILEOFFSET
    Outcome cmdTargetFile(std::string_view value);
    Outcome cmdGoto(const Fields& f);
    Outcome cmdInsertFile(const Fields& f);
    Outcome cmdInsertString(std::string_view value);
    Outcome cmdInsertTime(std::string_view value);
    Outcome insertText(const std::string& text);
    Outcome cmdCopy(std::string_view value);
    Outcome cmdPaste();
    Outcome cmdInsertFileSize();
    Outcome cmdInsertChar(const Fields& f);
    Outcome cmdInsertList(const Fields& f, std::string_view value);
    Outcome cmdChecksumCalc(const Fields& f);
    Outcome cmdChecksumSave(std::string_view value);
    Outcome cmdCheckString(const Fields& f);
    Outcome cmdCheckList(const Fields& f, std::string_view value);

    // Display image and listings
    Outcome cmdDisplayAddr(std::string_view value);
    Outcome cmdPrintString(const Fields& f);
    Outcome cmdTestBitmap(std::string_view value);
    Outcome cmdMakeCSource(const Fields& f);
    void PrintString(int x, int y, std::string_view text);
    void DrawChar(unsigned char c, int& x, int& y);
    void WriteDisplayBitmap(const std::string& fileName);
    void WriteDataListing(const std::string& fileName, std::uint32_t address, std::int32_t count);

    support::Clock& clock_;
    std::unique_ptr<channels::TParamlist> ownVariables_;
    channels::TParamlist* variables_;

    std::string command_;
    std::string line_;
    std::string sourceFile_;
    std::string targetFile_;
    bool unlock_ = false;
    bool lock_ = false;
    unsigned targetAttributes_ = 0;
    std::unique_ptr<PatchTarget> target_;
    bool targetCopied_ = false;  // made from the source by this run
    std::string errorText_;
    std::int32_t adjustment_ = 0;
    std::int32_t fileOffset_ = 0;
    std::int32_t codeOffset_ = 0;
    std::string listFile_;
    std::string directory_;
    std::string delimiter_ = ",";
    bool invert_ = false;
    bool bigEndian_ = true;
    std::int32_t lineNumber_ = 0;
    std::uint32_t checksum_ = 0;
    std::int64_t FDisplayAddr = -1;
    std::string copyBuffer_;
    std::int32_t maximumSize_ = 0x7FFF'FFFF;
};

}  // namespace qm::patch
