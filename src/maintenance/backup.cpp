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
#include "support/free_and_nil.h"
#include "support/seam.h"

namespace qm::maintenance {
namespace {

using link::TFX9860sio;

std::unique_ptr<TFX9860sio> createLink(OperationFlags flags, const BackupOptions& options, support::Clock& clock)
{
    std::unique_ptr<TFX9860sio> link;
    if (flags & FlagCableSerial) link = std::make_unique<TFX9860sio>(channels::ckSerial, clock);
    else if (flags & FlagCableUSB) link = std::make_unique<TFX9860sio>(channels::ckUsb, clock);
    else throw std::runtime_error("Cable error");
    if (options.comPort) link->ComPort = *options.comPort;
    return link;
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

    void end() noexcept
    {
        if (!link_) return;
        try {
            if (!link_->FXClosed()) link_->FStop(false);
        } catch (...) {
            // The calculator may be gone; the channel is closed with the link.
        }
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
    const double speed = elapsed > 0 ? static_cast<double>(link.TotalBytes) / elapsed : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "Transfer-speed: %10.0f bytes/sec", speed);
    link.LogLine(text);
}

void overwriteCalculatorId(const std::string& path)
{
    support::TBaseFile file(path);
    const std::uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::size_t done = 0;
    int rc = file.POpen(support::TBaseFile::OpenMode::ReadWrite);
    if (rc == 0) rc = file.PSeek(0xFFD0);
    if (rc == 0 && file.PPosition() != 0xFFD0) rc = EIO;
    if (rc == 0) rc = file.PWrite(ff, sizeof ff, done);
    const int closed = file.PClose();
    if (rc == 0) rc = closed;
    if (rc != 0 || done != sizeof ff)
        throw std::runtime_error("Cannot write " + path + ": " + std::strerror(rc != 0 ? rc : EIO));
}

// Asks to unlock a read-only target; false when the user says no.
bool unlockTarget(const std::string& target)
{
    std::error_code ec;
    if (!std::filesystem::exists(target, ec) || !support::IsReadOnly(target)) return true;
    if (support::ShowMessageDlg("File: " + target + "\r\nis readonly!\r\nUnlock?", support::MsgKind::Warning,
                                support::MsgButtons::YesNo)
        != support::mrYes)
        return false;
    support::ChangeAttributes(target, support::faReadOnly, false);
    if (support::IsReadOnly(target))
        support::ShowMessageDlg("File: " + target + "\r\nis still readonly!\r\nUnlock failed. Check access rights.",
                                support::MsgKind::Error, support::MsgButtons::Ok);
    return true;
}

}  // namespace

std::string partialFileName(const std::string& target) { return target + ".part"; }

int FlashBackup(const std::string& target, OperationFlags flags, const BackupOptions& options,
                support::Clock& clock)
{
    support::LinkMessage(support::lmStatus, "Backing up the flash...");
    support::ProcessPendingMessages();
    if (!unlockTarget(target)) return 0;
    const std::int64_t startMs = clock.monotonicMs();

    LinkSession link(createLink(flags, options, clock), true);
    if (link->FStart(false, 0) != 0) return 0;
    support::LinkMessage(support::lmResetAdvised, 1);
    std::array<std::uint8_t, link::DeviceInfoSize> record{};
    if (link->ReadDeviceInfo(record) == 0)
        support::LinkMessage(support::lmCalcData, TFX9860sio::DeviceInfoText(record.data()));

    const std::string part = partialFileName(target);
    int received = 0;
    try {
        received = link->ReceiveFlash("fls0", part, flags);
    } catch (...) {
        link->LogLine("Backup failed; what was received is kept in " + part);
        throw;
    }
    if (received == 0) {
        link->LogLine("Backup incomplete; what was received is kept in " + part);
        return 0;
    }
    logSpeed(*link, clock, startMs);
    link.end();

    // Only a whole image may replace the target.
    const auto expected = (flags & FlagIncludeSMEM) ? link::FlashImageSizeWithStorage : link::FlashImageSize;
    std::error_code sizeError;
    if (std::filesystem::file_size(part, sizeError) != expected || sizeError) {
        support::LinkMessage(support::lmLogTimed, "Backup incomplete; what was received is kept in " + part);
        return 0;
    }
    if (flags & FlagIgnoreID) overwriteCalculatorId(part);
    // The target keeps its read-only protection if unlocking failed.
    if (support::IsReadOnly(target)) {
        support::LinkMessage(support::lmLogTimed, "Backup: " + target + " is read-only; the image is in " + part);
        return 0;
    }
    std::error_code ec;
    std::filesystem::rename(part, target, ec);
    if (ec) throw std::runtime_error("Cannot rename " + part + " to " + target + ": " + ec.message());
    support::LinkMessage(support::lmLogTimed, "Backup: " + target);
    return 1;
}

int RamBackup(const std::string& target, OperationFlags flags, const BackupOptions& options,
              support::Clock& clock)
{
    support::LinkMessage(support::lmStatus, "Backing up the RAM...");
    support::ProcessPendingMessages();
    const std::int64_t startMs = clock.monotonicMs();
    LinkSession link(createLink(flags, options, clock), false);
    if (link->FStart(false, 0) != 0) return 0;
    const int result = link->ReceiveRAM("fls0", target);
    if (result != 0) {
        logSpeed(*link, clock, startMs);
        link.end();
        support::LinkMessage(support::lmLogTimed, "Backup: " + target);
    }
    return result;
}

}  // namespace qm::maintenance
