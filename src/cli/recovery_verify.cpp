/*
 * Checks a recovered flash against its image. The image is read first, then the calculator's flash
 * is backed up into a temporary file named after the process. For each sector the recovery wrote,
 * the code counts the bytes that differ between the two. readBack asks the user for receive mode
 * and repeats FlashBackup until it succeeds, the user cancels, or RetrySeconds pass. ScratchFile
 * removes the backup and its ".part" file on every return, and each result is written to the log
 * as a plain line.
 */
#include "cli/recovery_verify.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "maintenance/backup.h"
#include "support/files.h"
#include "support/flash_sizes.h"
#include "support/numbers.h"
#include "support/seam.h"

namespace qm::cli {
namespace {

using namespace maintenance;

// Sector n starts at n * 0x10000 in both the image and the backup.
constexpr std::size_t SectorBytes = 0x10000;
// Offsets 0xFFD0 to 0xFFD7 of the image, all inside sector 0, are the bytes that FlagIgnoreID
// leaves out of the comparison.
constexpr std::size_t CalcIdOffset = 0xFFD0;
constexpr std::size_t CalcIdSize = 8;

// The temporary backup, removed on every way out.
class ScratchFile {
public:
    // The process id in the name keeps two runs at the same time from sharing one scratch file.
    ScratchFile()
        : path_((std::filesystem::temp_directory_path() / ("quillmark-verify-" + std::to_string(::getpid()) + ".fls"))
                    .string())
    {
    }
    ~ScratchFile()
    {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        std::filesystem::remove(path_ + ".part", ec);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void say(const std::string& line) { support::LinkMessage(support::lmLogPlain, line); }

bool readBack(const std::string& target, OperationFlags flags, const link::LinkFactory& makeLink,
              support::Clock& clock)
{
    // The deadline is fixed before the first prompt, so the time spent at the dialog counts toward
    // RetrySeconds.
    const std::int64_t endMs = clock.monotonicMs() + RetrySeconds * 1000;
    for (;;) {
        if (support::ShowMessageDlg("Verification: set the calculator to receive mode, then press OK.",
                                    support::MsgKind::Information, support::MsgButtons::OkCancel)
            != support::mrOk)
            return false;
        support::AbortState = 0;
        // Only a FlashBackup result of 1 counts as success; AbortState is cleared before and after
        // each try, so cancelling one try does not stop the next.
        if (FlashBackup(target, flags, makeLink, {}, clock) == 1) return true;
        support::AbortState = 0;
        // Tested only after a failed try, so every press of OK gets at least one backup attempt.
        if (clock.monotonicMs() >= endMs) return false;
        clock.sleepMs(1000);
    }
}

}  // namespace

bool verifyRecoveredFlash(const std::string& image, OperationFlags flags, const link::LinkFactory& makeLink,
                          const std::vector<int>& sectors, support::Clock& clock)
{
    std::string expected;
    if (const int rc = support::readWholeFile(image, expected); rc != 0) {
        say("Verification: cannot read " + image + ": " + std::strerror(rc));
        return false;
    }
    // The backup must reach the highest written sector: for example, highest 39 gives 40 * 0x10000
    // = 0x280000 bytes, and storage memory is included when that exceeds FlashSizeWithoutStorage;
    // an empty list counts as sector 0.
    const int highest = sectors.empty() ? 0 : *std::max_element(sectors.begin(), sectors.end());
    const bool withStorage = static_cast<std::uint32_t>(highest + 1) * SectorBytes > support::FlashSizeWithoutStorage;
    // Only the cable flags of the recovery carry over; switches such as FlagIgnoreID affect only
    // the comparison here.
    const OperationFlags backupFlags =
        static_cast<OperationFlags>((flags & (FlagCableSerial | FlagCableUSB)) | (withStorage ? FlagIncludeSMEM : 0));

    const ScratchFile scratch;
    std::string actual;
    if (!readBack(scratch.path(), backupFlags, makeLink, clock) || support::readWholeFile(scratch.path(), actual) != 0) {
        say("Verification: the calculator's flash could not be read back");
        return false;
    }
    int differing = 0;
    for (const int sector : sectors) {
        const std::size_t start = static_cast<std::size_t>(sector) * SectorBytes;
        // The end is clamped to the image size, so the bytes of a sector lying past the image's
        // end are not compared.
        const std::size_t end = std::min(expected.size(), start + SectorBytes);
        std::size_t bytes = 0;
        for (std::size_t i = start; i < end; ++i) {
            const bool id = (flags & FlagIgnoreID) && i >= CalcIdOffset && i < CalcIdOffset + CalcIdSize;
            // A byte beyond the end of the backup counts as differing.
            if (!id && (i >= actual.size() || actual[i] != expected[i])) ++bytes;
        }
        if (bytes == 0) continue;
        ++differing;
        // The address shown is 0xA0000000 plus the offset, e.g. sector 2 reads 0xA0020000.
        say("Verification: sector " + std::to_string(sector) + " at 0x" +
            support::hexText(0xA0000000u + start, 8) + " differs from the image in " + std::to_string(bytes) +
            " bytes");
    }
    if (differing == 0)
        say("Verification: the " + std::to_string(sectors.size()) + " written sectors equal the image");
    return differing == 0;
}

}  // namespace qm::cli
