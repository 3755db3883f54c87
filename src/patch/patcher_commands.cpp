// The commands of a patch script that move, write, sum and check bytes.

#include <algorithm>
#include <fstream>
#include <memory>

#include "patch/output_file.h"
#include "patch/patch_errors.h"
#include "patch/patch_numbers.h"
#include "patch/patcher.h"
#include "support/ansi.h"
#include "support/appenv.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace qm::patch {
namespace {

// No escaping is done: quotes inside the text show as they stand.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The "vs." text of a failed list check: up to the first four bytes found.
std::string foundBytes(std::string_view bytes) { return hexBytes(bytes.substr(0, 4)); }

// Every "%NAME%" becomes the setting of that name. Values that name settings
// in turn are expanded too, but within bounds, so that no value loops.
std::string expandSettings(std::string text)
{
    // Each round expands the first %...% pair it finds, so at most 64 pairs are handled. The 64
    // KiB bound stops values that keep growing the text.
    constexpr int MaxRounds = 64;
    constexpr std::size_t MaxLength = 64 * 1024;
    for (int round = 0; round < MaxRounds; ++round) {
        const auto first = text.find('%');
        if (first == std::string::npos) break;
        const auto second = text.find('%', first + 1);
        if (second == std::string::npos) break;
        const std::string name = text.substr(first + 1, second - first - 1);
        // A blank name such as "%%" ends expansion there, and later names in the text are left as
        // written.
        if (support::IsBlank(name)) break;
        // Example for the size check below: in a 100-character text holding "%A%" twice, with A
        // set to 10 characters, the result would be 100 + 2 × 7 = 114 characters, well under 64
        // KiB, so the round goes ahead. A value no longer than its mark is never checked.
        const std::string mark = "%" + name + "%", value = support::ReadSetting(name);
        // worked out before the text is built, so that nothing large is made only to be dropped
        if (value.size() > mark.size() &&
            text.size() + support::CountOccurrences(text, mark) * (value.size() - mark.size()) > MaxLength)
            break;
        text = support::ReplaceText(text, mark, value, false);
    }
    return text;
}

}  // namespace

// Finds the command by exact match on the already upper-cased name and runs it. An unknown name
// returns false and leaves out untouched. The capture-less lambdas convert to plain function
// pointers, so the table is a constant built once.
bool TPatcher::dispatch(const std::string& c, std::string_view value, Outcome& out)
{
    using Handler = Outcome (*)(TPatcher& p, std::string_view value);
    struct Command {
        std::string_view name;
        Handler run;
    };
    // Values are split into fields only by the commands that use them:
    // comments and long texts need no split.
    static constexpr Command commands[] = {
        {"DIRECTORY", [](TPatcher& p, std::string_view v) { return p.cmdDirectory(v); }},
        {"TARGETUNLOCK", [](TPatcher& p, std::string_view v) { return p.cmdFlag(p.unlock_, v); }},
        {"TARGETLOCK", [](TPatcher& p, std::string_view v) { return p.cmdFlag(p.lock_, v); }},
        {"BIGENDIAN", [](TPatcher& p, std::string_view v) { return p.cmdFlag(p.bigEndian_, v); }},
        {"REPORTALL", [](TPatcher& p, std::string_view v) { return p.cmdFlag(p.ReportAll, v); }},
        {"INVERT", [](TPatcher& p, std::string_view v) { return p.cmdFlag(p.invert_, v); }},
        {"ADJUSTMENT",
         [](TPatcher& p, std::string_view v) {
             // The adjustment is added to a pasted single byte and to the size that INSERTFILESIZE
             // writes, until the next ADJUSTMENT replaces it.
             p.adjustment_ = adjustmentNumber(v);
             return Outcome{" -> " + std::to_string(p.adjustment_), {}};
         }},
        {"TARGETFILE", [](TPatcher& p, std::string_view v) { return p.cmdTargetFile(v); }},
        {"MAKECSOURCE", [](TPatcher& p, std::string_view v) { return p.cmdMakeCSource(p.fieldsOf(v)); }},
        {"GOTO", [](TPatcher& p, std::string_view v) { return p.cmdGoto(p.fieldsOf(v)); }},
        {"SOURCEFILE",
         [](TPatcher& p, std::string_view v) {
             // The directory is joined by plain concatenation with no separator added, so
             // DIRECTORY must come first. The source name only decides how the next TARGETFILE
             // makes its target.
             p.sourceFile_ = p.directory_ + withoutQuotes(v);
             return Outcome{"\r\n -> " + p.sourceFile_, {}};
         }},
        {"TESTBITMAP", [](TPatcher& p, std::string_view v) { return p.cmdTestBitmap(v); }},
        {"INSERTFILE", [](TPatcher& p, std::string_view v) { return p.cmdInsertFile(p.fieldsOf(v)); }},
        {"CODEOFFSET", [](TPatcher& p, std::string_view v) { return p.setOffset(p.codeOffset_, v); }},
        {"MAXSIZE", [](TPatcher& p, std::string_view v) { return p.setOffset(p.maximumSize_, v); }},
        {"FILEOFFSET", [](TPatcher& p, std::string_view v) { return p.setOffset(p.fileOffset_, v); }},
        {"DELIM",
         [](TPatcher& p, std::string_view v) {
             // The whole value, spaces included, becomes the delimiter for every later split and
             // for the INSERTFILE listing.
             p.delimiter_ = std::string(v);
             return Outcome{" -> " + quoted(p.delimiter_), {}};
         }},
        {"INSERTSTRING", [](TPatcher& p, std::string_view v) { return p.cmdInsertString(v); }},
        {"INSERTTIME", [](TPatcher& p, std::string_view v) { return p.cmdInsertTime(v); }},
        {"COPY", [](TPatcher& p, std::string_view v) { return p.cmdCopy(v); }},
        {"PASTE", [](TPatcher& p, std::string_view) { return p.cmdPaste(); }},
        {"INSERTFILESIZE", [](TPatcher& p, std::string_view) { return p.cmdInsertFileSize(); }},
        {"INSERTCHAR", [](TPatcher& p, std::string_view v) { return p.cmdInsertChar(p.fieldsOf(v)); }},
        {"INSERTLIST", [](TPatcher& p, std::string_view v) { return p.cmdInsertList(p.fieldsOf(v), v); }},
        {"CHKSUM_INIT",
         [](TPatcher& p, std::string_view v) {
             // The target is required although nothing is read from it. CHKSUM_CALC adds onto this
             // start value.
             p.RequireTarget();
             p.checksum_ = static_cast<std::uint32_t>(lenientNumber(v, 0));
             return Outcome{" -> " + hex8(p.checksum_), {}};
         }},
        {"DISPLAYADDR", [](TPatcher& p, std::string_view v) { return p.cmdDisplayAddr(v); }},
        {"FONTADDR", [](TPatcher&, std::string_view) { return Outcome{"FONTADDR: obsolete.", {}}; }},
        {"PRINTSTRING", [](TPatcher& p, std::string_view v) { return p.cmdPrintString(p.fieldsOf(v)); }},
        // accepted for old scripts; nothing to do
        {"PRINTLIST", [](TPatcher&, std::string_view) { return Outcome{}; }},
        {"CHKSUM_CALC", [](TPatcher& p, std::string_view v) { return p.cmdChecksumCalc(p.fieldsOf(v)); }},
        {"CHKSUM_SAVE", [](TPatcher& p, std::string_view v) { return p.cmdChecksumSave(v); }},
        {"CHECKSTRING", [](TPatcher& p, std::string_view v) { return p.cmdCheckString(p.fieldsOf(v)); }},
        {"CHECKLIST", [](TPatcher& p, std::string_view v) { return p.cmdCheckList(p.fieldsOf(v), v); }},
    };
    const auto* command = std::find_if(std::begin(commands), std::end(commands),
                                       [&](const Command& known) { return known.name == c; });
    if (command == std::end(commands)) return false;
    out = command->run(*this, value);
    return true;
}

TPatcher::Fields TPatcher::fieldsOf(std::string_view value) const
{
    return splitFields(value, delimiter_);
}

// A value that lenientNumber cannot read gives its default of 0. The report shows the field as
// 32-bit hex, so -1 shows as FFFFFFFF.
TPatcher::Outcome TPatcher::setOffset(std::int32_t& field, std::string_view value)
{
    field = lenientNumber(value, 0);
    return {" -> " + hex8(static_cast<std::uint32_t>(field)), {}};
}

TPatcher::Outcome TPatcher::cmdDirectory(std::string_view value)
{
    directory_ = expandSettings(withoutQuotes(value));
    return {"\r\n -> " + directory_, {}};
}

TPatcher::Outcome TPatcher::cmdFlag(bool& flag, std::string_view value)
{
    // Only TRUE, in any letter case, sets the flag; a blank or any other value clears it.
    flag = support::asciiUpperCase(value) == "TRUE";
    return {" -> " + std::string(flag ? "TRUE" : "FALSE"), {}};
}

TPatcher::Outcome TPatcher::cmdTargetFile(std::string_view value)
{
    // A second target: the first is finished as it stands.
    CloseTarget(false);
    targetCopied_ = false;
    targetAttributes_ = 0;
    targetFile_ = directory_ + withoutQuotes(value);
    // When a SOURCEFILE is set, the target is made as a copy, replacing an existing target too.
    // Without one, the target must already exist.
    const bool copying = !support::IsBlank(sourceFile_);
    if (support::isRegularFile(targetFile_)) {
        if (support::IsReadOnly(targetFile_)) {
            targetAttributes_ = support::faReadOnly;
            if (!unlock_) return {{}, "Target readonly! Not unlocked!\r\n" + targetFile_};
        }
    } else if (!copying) {
        return {{}, "Target missing and Source not defined!\r\n" + targetFile_};
    } else if (!support::isRegularFile(sourceFile_)) {
        return {{}, "Target and Source missing!\r\n" + targetFile_ + "\r\n" + sourceFile_};
    }
    // Copying a file onto itself would truncate it before the first byte is read.
    if (copying && support::sameFile(sourceFile_, targetFile_))
        return {{}, "Source and target are the same file!\r\n" + targetFile_};

    // True only for a read-only target that TARGETUNLOCK let through. Its read-only attribute is
    // cleared for the writes.
    const bool unlocked = targetAttributes_ & support::faReadOnly;
    if (unlocked) support::ChangeAttributes(targetFile_, support::faReadOnly, false);
    // Locked again when refused, unless the copy has already replaced the
    // contents: then the failed run removes the partial copy.
    auto lockAgain = [&] {
        if (unlocked && !targetCopied_) support::ChangeAttributes(targetFile_, support::faReadOnly, true);
    };
    if (!copying) {
        try {
            target_ = std::make_unique<PatchTarget>(targetFile_, PatchTarget::Mode::OpenExisting);
        } catch (const PatchError&) {
            // the next command that needs the target says that it is not open
            lockAgain();
            return {};
        }
        return {"\r\n reset " + targetFile_, {}};
    }
    // lockAgain runs after the copy attempt, so it reads targetCopied_ as the copy left it.
    try {
        CopySourceToTarget();
    } catch (const PatchError& e) {
        lockAgain();
        return {{}, "Copy failed! " + std::string(e.what()) + "\r\n" + targetFile_};
    }
    return {"\r\n copy " + targetFile_, {}};
}

TPatcher::Outcome TPatcher::cmdGoto(const Fields& f)
{
    PatchTarget& target = RequireTarget();
    // Example: with FILEOFFSET 0x10 and CODEOFFSET 0x8000, the number 0x8100 is position 0x8100 +
    // 0x10 - 0x8000 = 0x110.
    const std::int64_t p = positionOrFileSize(fieldOf(f, 1));
    if (p > maximumSize_) return {{}, "Position exceeds max allowed size! " + line_, true};
    if (p < 0) target.seek(p);  // raises: no file has such a place
    // The added bytes are zeros whether or not AUTOEXPAND asks for them.
    if (p > target.size()) target.resize(p);
    // Example: a GOTO to 0x180 in a 0x100-byte target grows it to 0x180 bytes and leaves the
    // position at the new end.
    target.seek(p);
    return {" -> " + hex8(static_cast<std::uint32_t>(p)), {}};
}

// Fields are 1 the file, 2 the byte count, 3 the offset in that file and 4 an optional listing
// file. A blank or zero count takes the rest of the file from the offset.
TPatcher::Outcome TPatcher::cmdInsertFile(const Fields& f)
{
    PatchTarget& target = RequireTarget();
    const std::string name = nameWithDirectory(withoutQuotes(fieldOf(f, 1)));
    // The same text serves as suffix and as error, so a file problem ends the run after this line.
    const Outcome fileError{" -> File error", " -> File error"};
    try {
        std::ifstream in;
        // Only a regular file is opened. A missing name or a directory leaves the stream closed
        // and gives the File error.
        if (support::isRegularFile(name)) in.open(name, std::ios::binary);
        if (!in.is_open()) return fileError;
        in.seekg(0, std::ios::end);
        const std::int64_t fileSize = in.tellg();
        std::int64_t size = lenientNumber(fieldOf(f, 2), 0);
        const std::int64_t offset = lenientNumber(fieldOf(f, 3), 0);
        // Example: a 1000-byte file at offset 200 with no count gives 800 bytes. At offset 1000 it
        // gives 0 and fails as Size missing.
        if (size == 0) size = fileSize - offset;
        if (fileSize < offset + size) return {{}, "Size exceeds filesize! " + line_};
        if (size < 1) return {{}, "Size missing! " + line_};
        // A negative offset passes the two checks above once the count is derived. For example,
        // offset -10 on 1000 bytes gives a count of 1010 and 1000 is not below 1000, so the offset
        // is caught here before anything is written.
        if (offset < 0) return fileError;
        if (exceedsMaximum(target, size)) return maximumError();

        listFile_ = withoutQuotes(fieldOf(f, 4));
        std::unique_ptr<OutputFile> list;
        if (!support::IsBlank(listFile_)) {
            refuseTargetAsOutput(listFile_);
            list = std::make_unique<OutputFile>(listFile_);
        }
        std::string listText;
        // Every 16 bytes become one INSERTLIST line of "$"-prefixed hex bytes joined by the
        // current delimiter. For example, 20 bytes make a line of 16 and a line of 4. The text
        // goes to the file each time it reaches 64 KiB.
        auto addToList = [&](std::string_view bytes) {
            for (std::size_t i = 0; i < bytes.size(); i += 16) {
                listText += "INSERTLIST=";
                for (std::size_t k = i; k < std::min(bytes.size(), i + 16); ++k)
                    listText += (k > i ? delimiter_ : std::string()) + "$" + hexBytes(bytes.substr(k, 1));
                listText += "\r\n";
                if (listText.size() >= 64 * 1024) {
                    list->write(listText);
                    listText.clear();
                }
            }
        };
        auto insert = [&](std::string_view bytes) {
            target.write(bytes);
            if (list) addToList(bytes);
        };

        if (support::sameFile(name, targetFile_)) {
            // From the target into itself: the slice is taken whole before any of it is overwritten.
            const std::int64_t at = target.position();
            target.seek(offset);
            const std::string slice = target.read(size);
            target.seek(at);
            insert(slice);
        } else {
            // Other files are copied in 64 KiB blocks, so the whole file is never held at once. A
            // short read throws and ends as File error.
            in.seekg(offset);
            constexpr std::int64_t Block = 64 * 1024;
            std::string block(static_cast<std::size_t>(Block), '\0');
            for (std::int64_t left = size; left > 0;) {
                const auto want = std::min(left, Block);
                in.read(block.data(), static_cast<std::streamsize>(want));
                if (in.gcount() != want) throw PatchError("Cannot read " + name);
                insert(std::string_view(block).substr(0, static_cast<std::size_t>(want)));
                left -= want;
            }
        }
        // The listing is committed only after every byte is in the target; an exception on the way
        // skips the commit.
        if (list) {
            list->write(listText);
            list->commit();
        }
    } catch (const std::exception&) {
        // Any std::exception thrown inside, a failing target write included, ends in this outcome.
        // Bytes written before it stay in the target.
        return fileError;
    }
    return {"\r\n -> " + name, {}};
}

TPatcher::Outcome TPatcher::cmdInsertString(std::string_view value)
{
    return insertText(withoutQuotes(value));
}

TPatcher::Outcome TPatcher::cmdInsertTime(std::string_view value)
{
    RequireTarget();
    return insertText(support::formatDateTime(value, clock_.now()));
}

// The text's characters and a closing zero byte.
TPatcher::Outcome TPatcher::insertText(const std::string& text)
{
    PatchTarget& target = RequireTarget();
    if (exceedsMaximum(target, static_cast<std::int64_t>(text.size()) + 1)) return maximumError();
    // Example: "ABC" needs 4 bytes, the three characters plus the zero that c_str puts after them,
    // which the size + 1 view takes in.
    target.write(std::string_view(text.c_str(), text.size() + 1));
    return {" -> " + quoted(text), {}};
}

TPatcher::Outcome TPatcher::cmdCopy(std::string_view value)
{
    PatchTarget& target = RequireTarget();
    const std::int32_t count = lenientNumber(value, 0);
    // The buffer is emptied before the count is checked, so a failed COPY also makes the next
    // PASTE fail.
    copyBuffer_.clear();
    copyBuffer_.shrink_to_fit();
    // A count of zero or below is reported as failed but does not stop the run, and neither does
    // an empty PASTE.
    if (count <= 0) return {" -> failed", {}};
    copyBuffer_ = target.read(count);
    return {" -> " + std::to_string(count), {}};
}

TPatcher::Outcome TPatcher::cmdPaste()
{
    PatchTarget& target = RequireTarget();
    if (copyBuffer_.empty()) return {" -> failed", {}};
    if (exceedsMaximum(target, static_cast<std::int64_t>(copyBuffer_.size()))) return maximumError();
    // The adjustment shifts a single byte only; a block is pasted as copied.
    if (adjustment_ != 0 && copyBuffer_.size() == 1) {
        // Example: byte 0x41 with ADJUSTMENT 2 is written as 0x43. The sum wraps at 256, so 0xFF
        // with 1 gives 0x00, and an adjustment of -1 lowers 0x00 to 0xFF.
        const auto byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(copyBuffer_[0]) +
                                                    static_cast<std::uint32_t>(adjustment_));
        target.write(std::string(1, static_cast<char>(byte)));
    } else {
        target.write(copyBuffer_);
    }
    return {" -> " + std::to_string(copyBuffer_.size()), {}};
}

TPatcher::Outcome TPatcher::cmdInsertFileSize()
{
    PatchTarget& target = RequireTarget();
    if (exceedsMaximum(target, 4)) return maximumError();
    // The size is taken before the four bytes are written, so writing at the end stores a size
    // without them; ADJUSTMENT can add them. Example: a 0x1000-byte target gives 0x1000, or
    // 0xFFFFEFFF with INVERT. The byte order follows BIGENDIAN.
    auto value = static_cast<std::uint32_t>(target.size() + adjustment_);
    if (invert_) value = ~value;
    const std::int64_t at = target.position();
    const std::string bytes = orderedBytes(value);
    target.write(bytes);
    return {" -> " + hex8(static_cast<std::uint32_t>(at)) + "=" + hexBytes(bytes), {}};
}

TPatcher::Outcome TPatcher::cmdInsertChar(const Fields& f)
{
    PatchTarget& target = RequireTarget();
    // The count defaults to 1 and the byte to 0. Only the low 8 bits of the byte are kept, so
    // 0x141 writes 0x41.
    const std::int32_t count = lenientNumber(fieldOf(f, 2), 1);
    const auto byte = static_cast<std::uint8_t>(lenientNumber(fieldOf(f, 1), 0) & 0xFF);
    if (exceedsMaximum(target, count)) return maximumError();
    target.writeRepeated(byte, count);  // a count below 1 writes nothing
    return {" -> " + std::to_string(count), {}};
}

TPatcher::Outcome TPatcher::cmdInsertList(const Fields& f, std::string_view value)
{
    PatchTarget& target = RequireTarget();
    // The count comes from the whole value, and every field is one byte cut to its low 8 bits, so
    // 300 becomes 0x2C.
    const int count = fieldCount(value, delimiter_);
    // Every field converts before anything is written; an empty list fails on its empty field.
    std::string bytes;
    for (std::size_t k = 1; k <= std::max<std::size_t>(1, static_cast<std::size_t>(count)); ++k)
        bytes += static_cast<char>(strictNumber(fieldOf(f, k)) & 0xFF);
    if (exceedsMaximum(target, static_cast<std::int64_t>(bytes.size()))) return maximumError();
    target.write(bytes);
    return {" -> " + std::to_string(count), {}};
}

TPatcher::Outcome TPatcher::cmdChecksumCalc(const Fields& f)
{
    // Both ends are inclusive and must lie inside the target. Each byte is added as an unsigned
    // value to checksum_, which wraps at 32 bits and is not reset here.
    PatchTarget& target = RequireTarget();
    const std::int64_t start = positionOrFileSize(fieldOf(f, 1));
    if (start >= target.size()) return {{}, "Start-position exceeds filesize! " + line_, true};
    const std::int64_t end = positionOrFileSize(fieldOf(f, 2));
    if (end >= target.size()) return {{}, "End-position exceeds filesize! " + line_, true};
    // An empty or reversed range would leave a checksum that looks computed.
    if (end < start) return {{}, "End-position before Start-position! " + line_, true};
    PositionGuard guard(target);
    target.seek(start);
    // Example: start 0x10 and end 0x13 over the bytes 01 02 03 FF add 0x105 to the checksum. Reads
    // come in blocks of at most 64 KiB.
    for (std::int64_t left = end - start + 1; left > 0;) {
        const std::string block = target.read(std::min<std::int64_t>(left, 64 * 1024));
        for (char b : block) checksum_ += static_cast<unsigned char>(b);
        left -= static_cast<std::int64_t>(block.size());
    }
    return {" -> " + hex8(checksum_), {}};
}

TPatcher::Outcome TPatcher::cmdChecksumSave(std::string_view value)
{
    PatchTarget& target = RequireTarget();
    const std::int64_t p = positionOrFileSize(value);
    // Unlike CHKSUM_CALC, the position may equal the target size, which appends the checksum at
    // the end.
    if (p > target.size()) return {{}, "Position exceeds filesize! " + line_, true};
    PositionGuard guard(target);
    target.seek(p);
    if (exceedsMaximum(target, 4)) return maximumError();
    // checksum_ is written as it stands and kept, so a later CHKSUM_CALC adds onto it unless
    // CHKSUM_INIT sets it anew.
    const std::string bytes = orderedBytes(checksum_);
    target.write(bytes);
    return {" -> " + hex8(static_cast<std::uint32_t>(p)) + "=" + hexBytes(bytes), {}};
}

TPatcher::Outcome TPatcher::cmdCheckString(const Fields& f)
{
    PatchTarget& target = RequireTarget();
    const std::int64_t p = scriptPosition(fieldOf(f, 1));
    if (p >= target.size()) return {{}, "Position exceeds filesize! " + line_, true};
    Outcome out{" -> " + hex8(static_cast<std::uint32_t>(p)) + "==" + std::string(fieldOf(f, 2)), {}};
    const std::string text = withoutQuotes(fieldOf(f, 2));
    PositionGuard guard(target);
    target.seek(p);
    // A text that runs past the end of the target cannot match there.
    const std::string found = target.readSome(static_cast<std::int64_t>(text.size()));
    if (found != text) out.error = "Check failed! " + line_ + " vs. " + found;
    return out;
}

TPatcher::Outcome TPatcher::cmdCheckList(const Fields& f, std::string_view value)
{
    PatchTarget& target = RequireTarget();
    const std::int64_t p = scriptPosition(fieldOf(f, 1));
    if (p >= target.size()) return {{}, "Position exceeds filesize! " + line_, true};
    // The first field is the position and the rest are bytes, so three values after the position
    // compare three bytes. A position alone compares none and passes.
    const int count = std::max(0, fieldCount(value, delimiter_) - 1);
    Outcome out{" -> " + hex8(static_cast<std::uint32_t>(p)) + " " + std::to_string(count), {}};
    PositionGuard guard(target);
    target.seek(p);
    const std::string found = target.readSome(count);
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
        // Fields are converted only as they are reached, so none after the first mismatch is read.
        // A wanted value is not cut to 8 bits, so one above 255 or below 0 never matches.
        const std::int32_t wanted = strictNumber(fieldOf(f, k + 2));
        if (k >= found.size() || static_cast<std::uint8_t>(found[k]) != wanted) {
            // The text shows the first four bytes read, wherever the mismatch was.
            out.error = "Check failed! " + line_ + " vs. " + foundBytes(found);
            break;
        }
    }
    return out;
}

}  // namespace qm::patch
