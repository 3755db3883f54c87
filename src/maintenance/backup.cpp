/*
 * Runs a flash or RAM backup. A link is made for the cable the flags name and started, and the
 * image is received into FILE.part through PartSink, optionally re-read for verification, before
 * FILE.part replaces the target. LinkSession ties the link to scope, so every early return or
 * exception stops it and, for the flash backup, resets the calculator-connected flag. The link is
 * ended before the image file is changed further; then the calculator ID may be blanked and
 * FILE.part is committed. Each operation returns 1 only when the target was replaced, and errors
 * thrown while linking or receiving propagate.
 */
#include "maintenance/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "link/fx9860sio.h"
#include "support/file_utils.h"
#include "support/files.h"
#include "maintenance/backup_verify.h"
#include "support/free_and_nil.h"
#include "support/seam.h"

namespace qm::maintenance {
namespace {

using link::TFX9860sio;

std::unique_ptr<TFX9860sio> createLink(OperationFlags flags, const link::LinkFactory& makeLink)
{
    // Serial wins when both cable flags are set; with neither, no link is made and the operation
    // throws.
    if (flags & FlagCableSerial) return makeLink(support::ckSerial);
    if (flags & FlagCableUSB) return makeLink(support::ckUsb);
    throw std::runtime_error("Cable error");
}

// Ends the link on every way out: FStop unless it is closed already, the
// calculator-connected flag back to 0 where the operation set it, then free.
class LinkSession {
public:
    LinkSession(std::unique_ptr<TFX9860sio> link, bool reportsConnection)
        : link_(std::move(link)), reportsConnection_(reportsConnection) {}
    ~LinkSession() { end(); }
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    TFX9860sio& operator*() const { return *link_; }
    TFX9860sio* operator->() const { return link_.get(); }

    // Also runs from the destructor, so it must not throw: a failing FStop is swallowed and the
    // link is still freed.
    void end() noexcept
    {
        if (!link_) return;
        try {
            if (!link_->FXClosed()) link_->FStop(false);
        } catch (...) {
            // The calculator may be gone; the channel is closed with the link.
        }
        // Only the flash backup sets the flag to 1 after FStart, so only it passes true here.
        if (reportsConnection_) support::LinkMessage(support::lmResetAdvised, 0);
        support::FreeAndNil3(link_);
    }

private:
    std::unique_ptr<TFX9860sio> link_;
    bool reportsConnection_;
};

double secondsSince(support::Clock& clock, std::int64_t startMs)
{
    return static_cast<double>(clock.monotonicMs() - startMs) / 1000.0;
}

void logSpeed(TFX9860sio& link, support::Clock& clock, std::int64_t startMs)
{
    const double elapsed = secondsSince(clock, startMs);
    // A zero elapsed time reports 0 instead of dividing by zero. Example: 1,048,576 bytes in 8 s
    // logs 131072 bytes/sec.
    const double speed = elapsed > 0 ? static_cast<double>(link.TotalBytes) / elapsed : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "Transfer-speed: %10.0f bytes/sec", speed);
    link.LogLine(text);
}

// Appends to FILE.part with positioned writes.
class PartSink final : public link::ImageSink {
public:
    PartSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void append(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) override
    {
        // Each block goes to its own offset, so a block arriving again overwrites itself instead
        // of being added twice.
        writeAt(offset, bytes, count);
    }
    void writeAt(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) const
    {
        // A nonzero rc is passed to strerror as an error number, and the failure becomes a
        // LinkError naming the file; the sink never closes fd_.
        if (const int rc = support::writeAt(fd_, bytes, count, offset); rc != 0)
            throw link::LinkError("Cannot write " + name_ + ": " + std::strerror(rc));
    }

private:
    int fd_;
    std::string name_;
};

struct Memory {
    bool flash;
    std::uint32_t size;
};

int receive(TFX9860sio& link, const Memory& memory, link::ImageSink& sink, OperationFlags flags)
{
    // Both memories are read under the name "fls0"; only the flash reading is given the flags.
    return memory.flash ? link.ReceiveFlash("fls0", sink, flags) : link.ReceiveRAM("fls0", sink);
}

void logKept(const BackupTarget& files, const char* what)
{
    // A non-empty FILE.part is named in the log so the partial image can be found.
    const std::string text = files.partSize() > 0 ? std::string(what) + "; what was received is kept in " + files.partPath()
                                                  : std::string(what) + "; nothing was received";
    support::LinkMessage(support::lmLogTimed, text);
}

// The first reading into FILE.part, its speed, and the verification when
// asked. True when FILE.part holds the whole image.
bool receiveIntoPart(LinkSession& link, BackupTarget& files, const Memory& memory, OperationFlags flags,
                     const BackupOptions& options, support::Clock& clock, std::int64_t startMs)
{
    PartSink sink(files.createPart(), files.partPath());
    int received = 0;
    try {
        // Any exception is logged together with the state of FILE.part and then rethrown to the
        // caller.
        received = receive(*link, memory, sink, flags);
    } catch (...) {
        logKept(files, "Backup failed");
        throw;
    }
    // A reading that returns 0 counts as incomplete, whatever FILE.part holds.
    if (received == 0) {
        logKept(files, "Backup incomplete");
        return false;
    }
    // Speed is logged before the size check, so a short image still reports it. The time since
    // startMs includes FStart and, for flash, the device-information read.
    logSpeed(*link, clock, startMs);
    // Only an exact size counts as whole; an image even 8 bytes short is reported incomplete, and
    // FILE.part stays.
    if (files.partSize() != static_cast<std::int64_t>(memory.size)) {
        logKept(files, "Backup incomplete");
        return false;
    }
    if (!options.verify) return true;

    const auto log = [&link](const std::string& text) { link->LogLine(text); };
    ImageVerifier verifier(files.partFd(), files.partPath(), memory.size, log);
    // Every reading is a session of its own, as when the backup is run again.
    const auto readAgain = [&](link::ImageSink& next) {
        link->FStop(false);
        if (link->FStart(false, 0) != 0) return 0;
        return receive(*link, memory, next, flags);
    };
    bool verified = false;
    try {
        verified = verifier.run(readAgain);
    } catch (...) {
        logKept(files, "Verification failed");
        throw;
    }
    if (!verified) logKept(files, "Backup not verified");
    return verified;
}

// Blanks the calculator ID field of the image in FILE.part.
void overwriteCalculatorId(const BackupTarget& files)
{
    const std::uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Writes eight 0xFF bytes at image offset 0xFFD0. This runs after the link has ended and
    // touches only the file.
    PartSink(files.partFd(), files.partPath()).writeAt(0xFFD0, ff, sizeof ff);
}

// Asks to unlock a read-only target; false when the user says no.
bool unlockTarget(const std::string& target)
{
    std::error_code ec;
    // A missing target, or one that is not read-only, needs nothing; the error_code form keeps
    // exists from throwing.
    if (!std::filesystem::exists(target, ec) || !support::IsReadOnly(target)) return true;
    if (support::ShowMessageDlg("File: " + target + "\r\nis readonly!\r\nUnlock?", support::MsgKind::Warning,
                                support::MsgButtons::YesNo)
        != support::mrYes)
        return false;
    support::ChangeAttributes(target, support::faReadOnly, false);
    // A failed unlock still returns true: the backup runs, and putInPlace later leaves the image
    // in FILE.part.
    if (support::IsReadOnly(target))
        support::ShowMessageDlg("File: " + target + "\r\nis still readonly!\r\nUnlock failed. Check access rights.",
                                support::MsgKind::Error, support::MsgButtons::Ok);
    return true;
}

// FILE.part in place of the target; false (and FILE.part kept) when the
// target kept its read-only protection.
bool putInPlace(BackupTarget& files)
{
    // Checked again because the unlock may have failed, and committing must not go ahead over a
    // read-only target.
    if (support::IsReadOnly(files.target())) {
        support::LinkMessage(support::lmLogTimed,
                             "Backup: " + files.target() + " is read-only; the image is in " + files.partPath());
        return false;
    }
    files.commit();
    support::LinkMessage(support::lmLogTimed, "Backup: " + files.target());
    return true;
}

}  // namespace

int FlashBackup(const std::string& target, OperationFlags flags, const link::LinkFactory& makeLink,
                const BackupOptions& options, support::Clock& clock)
{
    support::LinkMessage(support::lmStatus, "Backing up the flash...");
    // Lets the status text show before the blocking transfer starts.
    support::ProcessPendingMessages();
    BackupTarget files(target);
    if (!unlockTarget(target)) return 0;
    // Timing starts after the unlock dialog, so the wait for the user's answer does not lower the
    // logged speed.
    const std::int64_t startMs = clock.monotonicMs();

    LinkSession link(createLink(flags, makeLink), true);
    // On a failed start, the session still stops and frees the link as it goes out of scope.
    if (link->FStart(false, 0) != 0) return 0;
    support::LinkMessage(support::lmResetAdvised, 1);
    std::array<std::uint8_t, link::DeviceInfoSize> record{};
    // A failed device-information read only skips showing the record; the backup goes on.
    if (link->ReadDeviceInfo(record) == 0)
        support::LinkMessage(support::lmCalcData, TFX9860sio::DeviceInfoText(record.data()));

    // FlagIncludeSMEM makes FlashImageSizeWithStorage the size the image must reach.
    const Memory flash{true, (flags & FlagIncludeSMEM) ? link::FlashImageSizeWithStorage : link::FlashImageSize};
    if (!receiveIntoPart(link, files, flash, flags, options, clock, startMs)) return 0;
    // Ends the link and resets the connected flag before the image file is changed or committed.
    link.end();
    if (flags & FlagIgnoreID) overwriteCalculatorId(files);
    return putInPlace(files) ? 1 : 0;
}

int RamBackup(const std::string& target, OperationFlags flags, const link::LinkFactory& makeLink,
              const BackupOptions& options, support::Clock& clock)
{
    support::LinkMessage(support::lmStatus, "Backing up the RAM...");
    support::ProcessPendingMessages();
    BackupTarget files(target);
    if (!unlockTarget(target)) return 0;
    const std::int64_t startMs = clock.monotonicMs();
    LinkSession link(createLink(flags, makeLink), false);
    if (link->FStart(false, 0) != 0) return 0;
    // The RAM backup reads no device information and never sets the connected flag.
    if (!receiveIntoPart(link, files, Memory{false, link::RamImageSize}, flags, options, clock, startMs)) return 0;
    link.end();
    return putInPlace(files) ? 1 : 0;
}

}  // namespace qm::maintenance
