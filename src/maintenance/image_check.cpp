/*
 * Checks a flash image file before use. Check::run first confirms the file exists and then, unless
 * the checksum is to be ignored, reads fixed fields at known offsets through ImageFile; each step
 * sets a status text that an I/O error report quotes. Fields are collected as KEY=VALUE lines, the
 * BIOS type comes from the BIOS date and checksum, and the OS version together with that type
 * selects a layout. The layout's geometry gives the minimum size, the backup area to report and
 * skip, and the OS end where the stored checksum sits. The byte sum of the OS region is compared
 * with the stored one, and the repository can then be updated, with each entry it reports unknown
 * checked in turn.
 */
#include "maintenance/image_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "maintenance/image_repository.h"
#include "support/files.h"
#include "support/flash_sizes.h"
#include "support/numbers.h"
#include "support/seam.h"

namespace qm::maintenance {
namespace {

// Texts and numbers for the status window; nothing is sent without one.
void notify(int code, std::string_view text) { support::LinkMessage(code, text); }

// BiosTypeName indexes this array by the low 16 bits of a BIOS type, so its order follows the type
// numbers.
constexpr std::array<std::string_view, 8> BiosTypeNames{
    "standard BIOS", "slim BIOS",       "GII BIOS",     "AU BIOS",
    "standard BIOS (legacy)", "fx-7400GII BIOS", "fx-CG20 BIOS", "GII-2 BIOS",
};

// CheckResultText indexes this array directly by a check result, so its order follows the result
// codes.
constexpr std::array<std::string_view, 10> CheckResultTexts{
    "OK",           "OSVERSION_ERROR",     "UNKNOWN ERROR",   "FILESIZE_ERROR",  "CHECKSUM_ERROR",
    "CASIOWIN_ERROR", "FILE_DOES_NOT_EXIST", "FILERESET_ERROR", "FILESEEK_ERROR", "EXCEPTION",
};

// A version in this list selects an OS 2 layout; imageLayoutFor tests this list before its other
// rules.
constexpr std::array<std::string_view, 5> Os2Versions{
    "02.00.0000", "02.01.0000", "02.02.0000", "03.00.0000", "03.01.0000",
};

std::string hex8(std::uint64_t value) { return support::hexText(value, 8); }

// The caller must pass at least four bytes. Reads them big-endian: bytes 80 01 00 70 give
// 0x80010070.
std::uint32_t bigEndian32(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    return value;
}

bool isAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Field bytes shown as characters. Control bytes become "." so that a damaged
// image cannot break the KEY=VALUE lines (or the index built from them).
std::string shownAsText(std::string_view bytes)
{
    std::string text(bytes);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = '.';
    return text;
}

std::string typeInfo1Text(std::string_view bytes)
{
    // Any byte that is not a letter or digit is shown as ".", so the bytes 'A', 'B', 0x00, '1'
    // appear as the hex value followed by "(AB.1)".
    std::string chars(bytes);
    for (char& c : chars)
        if (!isAlphanumeric(c)) c = '.';
    return hex8(bigEndian32(bytes)) + " (" + chars + ")";
}

std::string typeInfo2Text(std::uint32_t value)
{
    // Only the top 16 bits are tested; any other prefix is shown as bare hex.
    const std::uint32_t high = value >> 16;
    if (high == 0xFFAA) return hex8(value) + " (SD)";
    if (high == 0x00AA) return hex8(value) + " (NON-SD)";
    return hex8(value);
}

std::string calcIdText(std::string_view bytes)
{
    // An ID of all 0xFF bytes means no ID is set. An empty view also passes all_of.
    const bool unset = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) == 0xFF; });
    return unset ? std::string("***deactivated***") : shownAsText(bytes);
}

// "File exists" as the framework means it: there, and not a folder.
bool fileExists(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as existing.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// An input/output error of the check; the message says what went wrong.
class ImageIoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string errnoText(int code) { return std::strerror(code); }

// The image file, read in the steps of the check. Each step first sets the
// status text that an error report names.
class ImageFile {
public:
    // status_ refers to Check's own status string. reportException reads it after a throw to name
    // the step that failed.
    ImageFile(std::string name, std::string& status) : file_(std::move(name)), status_(status) {}

    void open()
    {
        status_ = "before reset";
        // A FIFO or a device would block the reader or never end.
        struct stat st {};
        // stat failing reports the errno text.
        if (::stat(file_.name().c_str(), &st) != 0) throw ImageIoError(errnoText(errno));
        if (!S_ISREG(st.st_mode)) throw ImageIoError("not a regular file");
        // A nonzero return code from POpen is treated as an errno value for the message.
        if (const int rc = file_.POpen(support::TBaseFile::OpenMode::Read); rc != 0)
            throw ImageIoError(errnoText(rc));
        status_ = "after reset";
    }

    std::int64_t size() const { return file_.PSize(); }
    bool isOpen() const { return file_.isOpen(); }

    void seek(std::int64_t position)
    {
        // The target position goes into the status text, so a failed seek names where it was
        // going.
        status_ = "before seek " + hex8(static_cast<std::uint64_t>(position));
        if (const int rc = file_.PSeek(position); rc != 0) throw ImageIoError(errnoText(rc));
    }

    // Reads exactly count bytes or raises.
    std::string readField(std::size_t count, std::string_view fieldName)
    {
        status_ = "before read " + std::string(fieldName);
        std::string bytes(count, '\0');
        readExactly(bytes.data(), count);
        status_ = "after read " + std::string(fieldName);
        return bytes;
    }
    // Leaves the status text untouched, so an error here is reported under the preceding seek's
    // "before seek" text.
    std::string readUnnamed(std::size_t count)
    {
        std::string bytes(count, '\0');
        readExactly(bytes.data(), count);
        return bytes;
    }

    // Reads up to count bytes; fewer only at the end of the file.
    std::size_t readBlock(std::uint8_t* buffer, std::size_t count)
    {
        // A short count comes back without an error; sumOsBlocks takes it as the end of the file.
        std::size_t done = 0;
        if (const int rc = file_.PRead(buffer, count, done); rc != 0) throw ImageIoError(errnoText(rc));
        return done;
    }

    void close()
    {
        status_ = "Closefile";
        if (const int rc = file_.PClose(); rc != 0) throw ImageIoError(errnoText(rc));
    }

private:
    void readExactly(char* buffer, std::size_t count)
    {
        std::size_t done = 0;
        if (const int rc = file_.PRead(buffer, count, done); rc != 0) throw ImageIoError(errnoText(rc));
        // A read that succeeds but returns fewer bytes is still an error here.
        if (done != count) throw ImageIoError("read beyond end of file");
    }

    support::TBaseFile file_;
    std::string& status_;
};

// One run of the check: its log, its collected ImageInfo, its outputs.
class Check {
public:
    // All references and pointers must outlive run(). A null backupAreaOffset or backupAreaBlocks
    // means the caller does not want that output.
    Check(const ImageGeometry& geometry, const std::string& fileName, OperationFlags flags,
          std::uint32_t* backupAreaOffset, std::int32_t* backupAreaBlocks, std::int32_t& imageBiosType,
          std::string& infoText, support::TMiniLogger* logger, bool checkRepository, bool updateRepository)
        : geometry_(geometry), fileName_(fileName), flags_(flags), backupAreaOffset_(backupAreaOffset),
          backupAreaBlocks_(backupAreaBlocks), imageBiosType_(imageBiosType), infoText_(infoText),
          logger_(logger), checkRepository_(checkRepository), updateRepository_(updateRepository)
    {
    }

    std::uint8_t run()
    {
        notify(support::lmLogTimed, "FXCheckImage " + fileName_);
        support::ProcessPendingMessages();
        // A missing file is reported in infoText_ before anything is logged or cleared.
        if (!fileExists(fileName_)) {
            infoText_ = "File does not exist: " + fileName_;
            return CheckFileDoesNotExist;
        }
        log(0, "FX9860_transfer_protocol.FXCheckImage:entry");
        log(0, fileName_);
        log(0, checkRepository_ ? "CheckRepository ON" : "CheckRepository off");
        // infoText_ belongs to the caller, so it is cleared and only this run's error text and
        // field lines end up in it.
        infoText_.clear();
        info_.clear();

        std::uint8_t result = CheckOK;
        // With FlagIgnoreChecksum the file is never opened. The result is OK, info stays empty,
        // and neither the BIOS type nor the backup-area outputs are written.
        if (flags_ & FlagIgnoreChecksum) log(2, "fxIgnoreChk");
        else result = checkFile();

        log(0, "FX9860_transfer_protocol.FXCheckImage:exit");
        // readImage sets error texts with "=", so they come first and the field lines collected up
        // to that point follow. For example, "Filesize error(2): ..." is followed by FILESIZE,
        // BIOSDATE and the other lines.
        infoText_ += info_;
        return result;
    }

private:
    struct Sums {
        std::uint32_t calculated = 0;
        std::uint32_t stored = 0;
        std::string osDate;
    };

    void log(int indent, std::string_view text) const
    {
        if (logger_) logger_->Write(std::string(static_cast<std::size_t>(indent), ' ') + std::string(text));
    }

    void add(std::string_view key, std::string_view value)
    {
        // Each field line is logged and also appended to info_, ended by CRLF.
        std::string line = std::string(key) + "=" + std::string(value);
        log(2, line);
        info_ += line + "\r\n";
    }

    void reportException(std::string_view message)
    {
        // status_ names the last step that was started, such as "before read calc_id".
        const std::string text = "exception: " + status_ + " (" + std::string(message) + ")";
        log(2, text);
        notify(support::lmLogTimed, text);
    }

    std::uint8_t checkFile()
    {
        ImageFile file(fileName_, status_);
        std::uint8_t result = CheckException;
        Sums sums;
        bool compare = false;
        try {
            result = readImage(file, sums);
            // Only CheckOK leads on to the comparison. Early results such as CheckFileSizeError
            // are returned unchanged after the close.
            compare = result == CheckOK;
            if (compare) log(2, "closefile");
        } catch (const ImageIoError& e) {
            reportException(e.what());
            result = CheckException;
        }
        // Closed on every path; a failed close spoils the result like any other I/O error.
        if (file.isOpen()) {
            try {
                file.close();
            } catch (const ImageIoError& e) {
                reportException(e.what());
                // A failed close turns even a fully read image into CheckException, and its sums
                // are dropped.
                return CheckException;
            }
        }
        if (!compare) return result;
        return compareSums(sums);
    }

    std::uint8_t readImage(ImageFile& file, Sums& sums)
    {
        // An open failure throws ImageIoError, which checkFile catches.
        file.open();
        const std::int64_t size = file.size();
        const std::string sizeText = hex8(static_cast<std::uint64_t>(size));
        // A file below the general minimum is rejected before any field is read, and no FILESIZE
        // line is added.
        if (size < geometry_.minimumImageSize) {
            infoText_ = "Filesize error(1): " + sizeText;
            return CheckFileSizeError;
        }
        add("FILESIZE", sizeText);

        // The OS marker is checked before any other field, so a file without it reports nothing
        // but its size.
        file.seek(OsMarkerOffset);
        const std::string marker = file.readField(OsMarker.size(), "CASIOWIN");
        if (marker != OsMarker) {
            infoText_ = "CASIOWIN error";
            return CheckCasiowinError;
        }
        log(2, marker);

        file.seek(BiosDateOffset);
        const std::string biosDate = file.readField(DateSize, "bios_date");
        add("BIOSDATE", shownAsText(biosDate));
        file.seek(CalcIdOffset);
        add("CALCID", calcIdText(file.readField(CalcIdSize, "calc_id")));
        file.seek(BiosChecksumOffset);
        const std::uint32_t biosChecksum = bigEndian32(file.readField(4, "bios_checksum"));
        add("BIOSCHK", hex8(biosChecksum));

        file.seek(TypeInfo1Offset);
        add("TYPEINFO1", typeInfo1Text(file.readField(4, "TYPEINFO1")));
        add("TYPEINFO2", typeInfo2Text(bigEndian32(file.readField(4, "TYPEINFO2"))));

        // An unknown date, or a known date with a different checksum, gives UnknownBiosType. The
        // caller's imageBiosType_ is set here even when later steps fail.
        imageBiosType_ = biosTypeOf(biosDate, biosChecksum);
        add("BIOSIMAGETYPE", BiosTypeName(imageBiosType_));

        file.seek(OsVersionOffset);
        const std::string osVersion = file.readField(OsVersionSize, "os_version");
        if (checkRepository_) notify(support::lmImageData, shownAsText(osVersion));
        add("OSVERSION", shownAsText(osVersion));
        file.seek(SyscallAddressOffset);
        add("SYSCALLADR", hex8(bigEndian32(file.readField(4, "SYSCALLADR"))));

        // The raw version bytes decide the layout; a version of the wrong length never matches.
        const std::optional<ImageLayout> layout = imageLayoutFor(osVersion, imageBiosType_);
        if (!layout) {
            if (checkRepository_)
                support::ShowMessageDlg("OS-version at offset 0x10020 unknown!", support::MsgKind::Error,
                                        support::MsgButtons::Ok);
            return CheckOsVersionError;
        }
        const LayoutGeometry& shape = geometry_.of(*layout);
        const bool recoverBackupArea = (flags_ & FlagRecoverBackupArea) != 0;
        // FlagRecoverBackupArea reports offset 0 and 0 blocks, which protectedAreaOf turns into no
        // protected area. Both outputs are set before the layout size check, so a file that is too
        // small still sets them.
        if (backupAreaOffset_) *backupAreaOffset_ = recoverBackupArea ? 0 : shape.backupAreaOffset;
        if (backupAreaBlocks_) *backupAreaBlocks_ = recoverBackupArea ? 0 : shape.backupAreaBlocks;

        if (checkRepository_) support::LinkMessage(support::lmProgress1Position, 0);
        log(2, "calculate checksum:start (os:" + std::to_string(static_cast<int>(*layout)) + ")");
        file.seek(ChecksumStart);
        if (checkRepository_) support::LinkMessage(support::lmProgress1Max, shape.progressMaximum);
        // The second size check uses the layout's minimum and is tested only after the progress
        // range has been sent.
        if (size < shape.minimumSize) {
            infoText_ = "Filesize error(2): " + sizeText;
            return CheckFileSizeError;
        }
        // Sums start from ChecksumStart, where the file was just positioned.
        sums.calculated = sumOsBlocks(file, size, *layout);

        // sumOsBlocks leaves the file position wherever it stopped, so each trailing field is
        // found again by a fresh seek from the OS end.
        file.seek(shape.osEnd - OsDateBeforeEnd);
        sums.osDate = file.readUnnamed(DateSize);
        file.seek(shape.osEnd - OsChecksumBeforeEnd);
        sums.stored = bigEndian32(file.readUnnamed(4));
        log(2, "calculate checksum:end");
        return CheckOK;
    }

    // Block by block from the OS marker to OS end, without the stored
    // checksum and the 4 bytes after it.
    std::uint32_t sumOsBlocks(ImageFile& file, std::int64_t size, ImageLayout layout)
    {
        const LayoutGeometry& shape = geometry_.of(layout);
        std::vector<std::uint8_t> block(geometry_.blockSize);
        std::uint32_t sum = 0;
        // The offset starts at ChecksumStart to match the seek made in readImage before this call.
        std::int64_t offset = ChecksumStart;
        while (offset < size) {
            if (checkRepository_) support::LinkMessage(support::lmProgress1Position, offset);
            // The skip happens only when the offset lands exactly on backupAreaOffset, that is,
            // when the area starts a whole number of blocks after ChecksumStart.
            if (shape.sumSkipsBackupArea && offset == shape.backupAreaOffset) {
                offset = geometry_.backupAreaEnd(layout);
                file.seek(offset);
            }
            const std::size_t got = file.readBlock(block.data(), block.size());
            // A partial block at the end of the file is not summed and ends the loop.
            if (got < block.size()) break;
            offset += geometry_.blockSize;
            // The block ending exactly at osEnd is the last one. With 0x10000-byte blocks and an
            // OS end of 0x270000, that is the block read at 0x260000, and its final
            // OsChecksumBeforeEnd bytes are left out.
            const bool last = offset == shape.osEnd;
            // The sum wraps modulo 2^32, the same as buildImage's.
            sum = addBytes(sum, block.data(), last ? block.size() - OsChecksumBeforeEnd : block.size());
            if (last) break;
        }
        return sum;
    }

    std::uint8_t compareSums(const Sums& sums)
    {
        add("OSDATE", shownAsText(sums.osDate));
        const std::uint8_t result = sums.calculated == sums.stored ? CheckOK : CheckChecksumError;
        add("OSCHKCALC", hex8(sums.calculated));
        add("OSCHKSAVE", hex8(sums.stored));
        if (checkRepository_)
            notify(support::lmLogTimed, result == CheckOK ? "Checksum OK!" : "Checksum NOT OK!");
        // The repository is updated after every complete read, also when the checksums differ.
        if (updateRepository_) updateRepository();
        return result;
    }

    void updateRepository()
    {
        std::string unknown;
        SaveImageInfo(fileName_, info_, checkRepository_, unknown);
        if (!checkRepository_) return;

        std::vector<std::string> entries;
        // unknown is split at CRLF and empty pieces are skipped: "a\r\n\r\nb" gives two entries.
        for (std::size_t pos = 0; pos < unknown.size();) {
            std::size_t end = unknown.find("\r\n", pos);
            if (end == std::string::npos) end = unknown.size();
            if (end > pos) entries.push_back(unknown.substr(pos, end - pos));
            pos = end + 2;
        }
        const std::string count = std::to_string(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            notify(support::lmLogTimed, "Image-Repository:" + std::to_string(i + 1) + " of " + count);
            notify(support::lmLogTimed, entries[i]);
            std::int32_t biosType = UnknownBiosType;
            std::string info;
            // The nested check runs with checkRepository false and updateRepository true. Each
            // entry is saved, but its updateRepository returns right after SaveImageInfo, so the
            // scan never recurses. The backup-area outputs are not wanted here.
            const std::uint8_t result = checkImageWith(geometry_, entries[i], flags_, nullptr, nullptr, biosType,
                                                       info, logger_, false, true);
            if (result != CheckOK)
                notify(support::lmLogTimed, "Error: " + std::string(CheckResultText(result)));
            support::ProcessPendingMessages();
        }
    }

    const ImageGeometry& geometry_;
    const std::string& fileName_;
    const OperationFlags flags_;
    std::uint32_t* backupAreaOffset_;
    std::int32_t* backupAreaBlocks_;
    std::int32_t& imageBiosType_;
    std::string& infoText_;
    support::TMiniLogger* logger_;
    const bool checkRepository_;
    const bool updateRepository_;
    std::string status_;
    std::string info_;
};

}  // namespace

std::string_view BiosTypeName(std::int32_t biosType)
{
    // Bits above the low 16 are ignored, and an index past the table gives an empty view. A type
    // whose low half is 3 reads as "AU BIOS".
    const auto index = static_cast<std::uint32_t>(biosType) & 0xFFFFu;
    return index < BiosTypeNames.size() ? BiosTypeNames[index] : std::string_view{};
}

int knownBiosRow(std::string_view biosDate)
{
    // The first row with a matching date wins.
    for (std::size_t row = 0; row < KnownBiosTable.size(); ++row)
        if (KnownBiosTable[row].date == biosDate) return static_cast<int>(row);
    return -1;
}

std::int32_t biosTypeOf(std::string_view biosDate, std::uint32_t biosChecksum)
{
    const int row = knownBiosRow(biosDate);
    if (row < 0) return UnknownBiosType;
    const KnownBios& bios = KnownBiosTable[static_cast<std::size_t>(row)];
    // The date and the checksum must both match. Otherwise the type is unknown, even though the
    // date is known.
    return bios.checksum == biosChecksum ? bios.type : UnknownBiosType;
}

std::optional<ImageLayout> imageLayoutFor(std::string_view osVersion, std::int32_t biosType)
{
    if (osVersion.size() != OsVersionSize) return std::nullopt;
    // A 7400GII BIOS turns any OS 2 version into its own layout.
    if (std::find(Os2Versions.begin(), Os2Versions.end(), osVersion) != Os2Versions.end())
        return biosType == BiosType7400GII ? Layout7400GII : LayoutOS2;
    // This test must come before the "01" prefix test, because "01.02.0000" also starts with "01".
    if (osVersion == "01.02.0000") return LayoutOS102;
    if (osVersion.starts_with("01")) return LayoutOS1;
    return std::nullopt;
}

std::uint32_t ImageGeometry::backupAreaEnd(ImageLayout layout) const
{
    const LayoutGeometry& shape = of(layout);
    // The end is the offset plus whole blocks: an area at 0x230000 with 3 blocks of 0x10000 ends
    // at 0x260000.
    return shape.backupAreaOffset + static_cast<std::uint32_t>(shape.backupAreaBlocks) * blockSize;
}

ImageGeometry ImageGeometry::standard()
{
    return ImageGeometry{
        0x10000,
        support::SmallFlashSize,
        {{
            {0x270000, support::FlashSizeWithoutStorage, 0x230000, 3, 0x270000, true},
            {0x250000, support::FlashSizeWithoutStorage, 0x250000, 2, 0x250000, false},
            {0x270000, support::FlashSizeWithoutStorage, 0, 0, 0x270000, false},
            {0x1E0000, support::SmallFlashSize, 0x1E0000, 2, 0x1E0000, false},
        }},
    };
}

ImageGeometry ImageGeometry::scaledDown(unsigned shift)
{
    // Beyond 4 the smallest OS end would fall below the fixed fields.
    if (shift > 4) throw std::invalid_argument("image geometry: shift above 4");
    // Every size and offset is shifted, but the block count of the backup area is not. The area
    // keeps its block count and ends at the scaled position, because backupAreaEnd multiplies by
    // the scaled blockSize.
    ImageGeometry g = standard();
    g.blockSize >>= shift;
    g.minimumImageSize >>= shift;
    for (LayoutGeometry& shape : g.layouts) {
        shape.osEnd >>= shift;
        shape.minimumSize >>= shift;
        shape.backupAreaOffset >>= shift;
        shape.progressMaximum >>= shift;
    }
    return g;
}

std::string_view CheckResultText(int result)
{
    return result >= 0 && static_cast<std::size_t>(result) < CheckResultTexts.size()
               ? CheckResultTexts[static_cast<std::size_t>(result)]
               : std::string_view("undefined");
}

std::uint32_t addBytes(std::uint32_t sum, const std::uint8_t* data, std::size_t count)
{
    // Eight bytes at a time in four 16-bit lanes: 128 words add at most
    // 128 * 2 * 255 to a lane, which still fits.
    constexpr std::uint64_t evenBytes = 0x00FF00FF00FF00FFull;
    constexpr std::uint64_t evenLanes = 0x0000FFFF0000FFFFull;
    std::size_t i = 0;
    // i never exceeds count, so this unsigned difference cannot wrap.
    while (count - i >= 8) {
        const std::size_t words = std::min<std::size_t>((count - i) / 8, 128);
        std::uint64_t lanes = 0;
        for (std::size_t w = 0; w < words; ++w, i += 8) {
            std::uint64_t v;
            // memcpy avoids unaligned loads. The byte order of v does not matter, because every
            // byte lands in some lane and is added.
            std::memcpy(&v, data + i, sizeof v);
            lanes += (v & evenBytes) + ((v >> 8) & evenBytes);
        }
        // Folds the four 16-bit lanes into two 32-bit halves and adds both halves to sum. The
        // result is the same as adding the bytes one by one, modulo 2^32.
        lanes = (lanes & evenLanes) + ((lanes >> 16) & evenLanes);
        sum += static_cast<std::uint32_t>(lanes) + static_cast<std::uint32_t>(lanes >> 32);
    }
    // The remaining fewer-than-eight bytes are added one at a time.
    for (; i < count; ++i) sum += data[i];
    return sum;
}

std::uint8_t checkImageWith(const ImageGeometry& geometry, const std::string& FileName, OperationFlags Flags,
                            std::uint32_t* BackupAreaOffset, std::int32_t* BackupAreaBlocks,
                            std::int32_t& ImageBiosType, std::string& InfoText, support::TMiniLogger* Logger,
                            bool CheckRepository, bool UpdateRepository)
{
    // A fresh Check per call, so no status or info text carries over from one run to the next.
    return Check(geometry, FileName, Flags, BackupAreaOffset, BackupAreaBlocks, ImageBiosType, InfoText, Logger,
                 CheckRepository, UpdateRepository)
        .run();
}

std::uint8_t FXCheckImage(const std::string& FileName, OperationFlags Flags, std::uint32_t* BackupAreaOffset,
                          std::int32_t* BackupAreaBlocks, std::int32_t& ImageBiosType, std::string& InfoText,
                          support::TMiniLogger* Logger, bool CheckRepository, bool UpdateRepository)
{
    // Built once, on the first call, as a function-local static.
    static const ImageGeometry geometry = ImageGeometry::standard();
    return checkImageWith(geometry, FileName, Flags, BackupAreaOffset, BackupAreaBlocks, ImageBiosType, InfoText,
                          Logger, CheckRepository, UpdateRepository);
}

CheckedImage checkImage(const std::string& path, OperationFlags flags, const ImageCheckOptions& options)
{
    CheckedImage c;
    // Both backup-area pointers are always non-null here, so a CheckedImage receives every output
    // that the run writes.
    c.result = FXCheckImage(path, flags, &c.backupAreaOffset, &c.backupAreaBlocks, c.biosType, c.info, options.logger,
                            options.checkRepository, options.updateRepository);
    return c;
}

}  // namespace qm::maintenance
