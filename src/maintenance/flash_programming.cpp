/*
 * Programs a calculator's flash from an image file through the recovery loader. programFlash opens
 * the image with ImageReader, takes the sector order from writeOrder, checks it with checkLimits
 * and erases with eraseFlash. Then, for each sector, writeRam sends the block into the RAM buffer
 * and "71" copies it into flash; a reboot ends the run. Sectors in the FlashJob's protected area
 * are neither erased nor written. Every stop is logged before a FlashOutcome other than Written is
 * returned, and support::AbortState is polled between sectors.
 */
#include "maintenance/flash_programming.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "link/packet.h"
#include "maintenance/extended_commands.h"
#include "support/files.h"
#include "support/seam.h"

namespace qm::maintenance {
namespace {

using link::TFX9860sio;
namespace sub = link::sub;

std::string hex8(std::uint32_t value)
{
    return link::hexDigits(value, 8);
}

void communicationFailed(support::TMiniLogger* log, std::string_view logText)
{
    logStep(log, logText);
    support::ShowMessageDlg("Communication failed!", support::MsgKind::Error, support::MsgButtons::Ok);
}

// The image, open from before the first erase (a file that went missing
// after the check must not leave the calculator erased) to the last block;
// closed on every way out.
class ImageReader {
public:
    ImageReader(const std::string& path, support::TMiniLogger* log) : file_(path), log_(log)
    {
        if (const int rc = file_.POpen(support::TBaseFile::OpenMode::Read); rc != 0) fail("Cannot open", rc);
    }
    ~ImageReader() { close(); }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    std::int64_t size() const { return file_.PSize(); }

    // The sector's block, a short last block filled up with the value of
    // erased flash: "71" always programs a whole sector from the RAM buffer,
    // whose tail would otherwise hold the previous block's bytes.
    std::size_t readSector(int sector, std::vector<std::uint8_t>& block)
    {
        // The block is always SectorSize long: bytes past the end of a short read stay 0xFF.
        block.assign(SectorSize, 0xFF);
        std::size_t done = 0;
        // Widened before the multiplication, so a large sector number cannot overflow an int.
        if (const int rc = file_.PSeek(std::int64_t{sector} * SectorSize); rc != 0) fail("Cannot seek in", rc);
        if (const int rc = file_.PRead(block.data(), block.size(), done); rc != 0) fail("Cannot read", rc);
        // An empty read means the file stops before this sector; a partial read is the image's
        // last block.
        if (done == 0) throw ImageFileError(file_.name() + " ended before sector " + std::to_string(sector));
        return done;
    }

    void close()
    {
        if (!file_.isOpen()) return;
        logStep(log_, "closefile");
        file_.PClose();
    }

private:
    [[noreturn]] void fail(const char* what, int rc)
    {
        // Closed before the error is raised, which also covers a throw from the constructor, after
        // which ~ImageReader does not run.
        close();
        throw ImageFileError(std::string(what) + " " + file_.name() + ": " + std::strerror(rc));
    }

    support::TBaseFile file_;
    support::TMiniLogger* log_;
};

// The effective rate of the "70" traffic: running average, highest, last block.
class SpeedFigures {
public:
    std::string add(std::uint64_t bytes, double seconds)
    {
        totalBytes_ += bytes;
        totalSeconds_ += seconds;
        // current covers this block alone: 1000 bytes in 0.5 s give 2000. A zero duration gives 0
        // rather than a division by zero.
        const std::int64_t current = rate(static_cast<double>(bytes), seconds);
        highest_ = std::max(highest_, current);
        const std::int64_t average = rate(static_cast<double>(totalBytes_), totalSeconds_);
        // Reported as average/highest/current, in bytes per second.
        return std::to_string(average) + "/" + std::to_string(highest_) + "/" + std::to_string(current);
    }

private:
    static std::int64_t rate(double bytes, double seconds)
    {
        return seconds > 0 ? static_cast<std::int64_t>(bytes / seconds) : 0;
    }

    std::uint64_t totalBytes_ = 0;
    double totalSeconds_ = 0;
    std::int64_t highest_ = 0;
};

bool isProtected(const FlashJob& job, std::uint32_t address)
{
    return job.protectedArea && job.protectedArea->covers(address);
}

// Limits a calculator's flash has, and no write where nothing was erased:
// programming can only clear bits, so the old content would show through.
void checkLimits(const FlashJob& job, const std::vector<int>& order)
{
    const auto valid = [](int sector) { return sector >= 1 && sector <= HighestSector; };
    // A sector beyond eraseLimit that is not protected would be written over unerased flash.
    const bool unerased = std::any_of(order.begin(), order.end(), [&job](int sector) {
        return sector > job.eraseLimit && !isProtected(job, sectorAddress(sector));
    });
    // Both limits must name a sector from 1 to HighestSector. An empty order passes the erase
    // test.
    if (!valid(job.eraseLimit) || !valid(job.writeLimit) || unerased)
        throw std::invalid_argument("flash limits " + std::to_string(job.eraseLimit) + "/"
                                    + std::to_string(job.writeLimit) + " do not fit the flash or the image");
}

// Nothing when every sector was erased; otherwise why the erasing stopped.
std::optional<FlashOutcome> eraseFlash(TFX9860sio& link, support::TMiniLogger* log, const FlashJob& job)
{
    support::LinkMessage(support::lmStatus, "Erasing the flash...");
    support::LinkMessage(support::lmProgress1Position, 0);
    support::LinkMessage(support::lmProgress1Max, job.eraseLimit);
    support::LinkMessage(support::lmProgress2Position, 0);
    // The second bar spans one sector; writeRam advances it within each block.
    support::LinkMessage(support::lmProgress2Max, SectorSize);
    for (int sector = 1; sector <= job.eraseLimit; ++sector) {
        const std::uint32_t address = sectorAddress(sector);
        // Protected sectors are skipped, but cancelling is still checked after each of them.
        if (!isProtected(job, address)) {
            support::LinkMessage(support::lmFlashAddress, address);
            support::LinkMessage(support::lmProgress1Position, sector);
            logStep(log, "fxEXcmdERASE_SECTOR: " + hex8(address));
            sendLoaderCommand(link, sub::ExEraseSector, {address});
            if (!acknowledged(link)) {
                communicationFailed(log, "fxEXcmdERASE_SECTOR: Communication failed!");
                return FlashOutcome::CommunicationFailed;
            }
        }
        if (support::AbortState != 0) {
            logStep(log, "fxEXcmdERASE_SECTOR: external_cancel");
            return FlashOutcome::Cancelled;
        }
    }
    return std::nullopt;
}

enum class RamWrite { Done, SendFailed, NotAcknowledged };

// One block into the RAM buffer, in pieces; counts the bytes sent.
RamWrite writeRam(TFX9860sio& link, const std::vector<std::uint8_t>& block, std::uint64_t& sent)
{
    std::uint32_t ram = RamBuffer;
    for (std::size_t done = 0; done < block.size();) {
        const auto remaining = static_cast<std::uint32_t>(block.size() - done);
        const std::uint32_t piece = std::min(RamPieceSize, remaining);
        const int answer = sendLoaderCommand(link, sub::ExWriteRam, {ram, piece}, block.data() + done, piece);
        // Each piece also carries two 32-bit words, the RAM address and the length, hence 8 more
        // bytes in the speed figures.
        sent += piece + 8;
        // A failed send is reported apart from a missing acknowledgement; programFlash handles the
        // two differently.
        if (answer == 0) return RamWrite::SendFailed;
        if (!acknowledged(link)) return RamWrite::NotAcknowledged;
        support::LinkMessage(support::lmRamAddress, RamBuffer + SectorSize - remaining);
        support::LinkMessage(support::lmProgress2Position, SectorSize - remaining);
        done += piece;
        ram += piece;
    }
    return RamWrite::Done;
}

}  // namespace

std::optional<ProtectedArea> protectedAreaOf(std::uint32_t backupAreaOffset, std::int32_t backupAreaBlocks)
{
    // An offset of 0 means no protected area; a negative block count gives an area of size 0.
    if (backupAreaOffset == 0) return std::nullopt;
    return ProtectedArea{FlashBase + backupAreaOffset,
                         static_cast<std::uint32_t>(std::max(backupAreaBlocks, 0)) * SectorSize};
}

std::vector<int> writeOrder(std::int64_t imageSize, int writeLimit)
{
    std::vector<int> order;
    // Sector 1 holds the OS marker: an image that ends inside it has no OS.
    if (imageSize <= SectorSize || writeLimit < 1) return order;
    // Sector n starts at n * SectorSize in the file, so (imageSize - 1) / SectorSize is the last
    // sector holding image bytes. An image of SectorSize + 1 bytes gives the order {1}; one of 3 *
    // SectorSize bytes, with writeLimit at least 2, gives {2, 1}.
    const auto lastBlock = static_cast<int>(std::min<std::int64_t>((imageSize - 1) / SectorSize, writeLimit));
    for (int sector = 2; sector <= lastBlock; ++sector) order.push_back(sector);
    // Sector 1, with the OS marker, comes after every other sector.
    order.push_back(1);
    return order;
}

FlashOutcome programFlash(TFX9860sio& link, support::TMiniLogger* log, const FlashJob& job, std::uint8_t& runResult)
{
    // Opened before anything is erased, so a missing file ends here with ImageFileError.
    ImageReader image(job.imagePath, log);
    const std::vector<int> order = writeOrder(image.size(), job.writeLimit);
    // Throws invalid_argument before the first erase when the limits do not fit.
    checkLimits(job, order);
    if (order.empty()) {
        const std::string text = "Invalid filesize " + hex8(static_cast<std::uint32_t>(image.size()));
        logStep(log, text);
        support::ShowMessageDlg(text, support::MsgKind::Error, support::MsgButtons::Ok);
        return FlashOutcome::InvalidImage;
    }

    if (const auto stopped = eraseFlash(link, log, job)) return *stopped;

    logStep(log, "Writing the flash...");
    support::LinkMessage(support::lmStatus, "Writing the flash...");
    support::LinkMessage(support::lmProgress1Position, 0);
    // The first bar counts written sectors against writeLimit.
    support::LinkMessage(support::lmProgress1Max, job.writeLimit);
    support::Clock& clock = link.clock();
    SpeedFigures speed;
    std::vector<std::uint8_t> block;
    int written = 1;
    for (const int sector : order) {
        const std::uint32_t address = sectorAddress(sector);
        support::LinkMessage(support::lmFlashAddress, address);
        // Read even for a protected sector, so a file that ends early fails here, before the skip.
        const std::size_t read = image.readSector(sector, block);
        logStep(log, "BlockRead: " + hex8(static_cast<std::uint32_t>(read)));
        if (isProtected(job, address)) continue;

        std::uint64_t sent = 0;
        const std::int64_t startMs = clock.monotonicMs();
        const RamWrite ram = writeRam(link, block, sent);
        // A missing acknowledgement ends the run at once. A failed send first records runResult =
        // 1, and a pending cancel then takes precedence over RamWriteFailed.
        if (ram == RamWrite::NotAcknowledged) {
            communicationFailed(log, "Communication failed!");
            return FlashOutcome::CommunicationFailed;
        }
        if (ram == RamWrite::SendFailed) {
            logStep(log, "fxEXcmdWRITE_RAM failed!");
            runResult = 1;
        }
        if (support::AbortState != 0) {
            logStep(log, "external_cancel");
            return FlashOutcome::Cancelled;
        }
        if (ram == RamWrite::SendFailed) {
            logStep(log, "result <> NONE");
            return FlashOutcome::RamWriteFailed;
        }
        const double seconds = static_cast<double>(clock.monotonicMs() - startMs) / 1000.0;
        support::LinkMessage(support::lmSpeed, speed.add(sent, seconds));
        // written counts only the sectors actually sent, starting at 1.
        support::LinkMessage(support::lmProgress1Position, written++);
        support::ProcessPendingMessages();

        logStep(log, "fxEXcmdWRITE_FLASH: " + hex8(address));
        // "71" copies SectorSize bytes from RamBuffer into the sector at address. Its
        // acknowledgement is required before the next sector starts.
        sendLoaderCommand(link, sub::ExWriteFlash, {address, SectorSize, RamBuffer});
        if (!acknowledged(link)) {
            communicationFailed(log, "Communication failed!");
            return FlashOutcome::CommunicationFailed;
        }
    }

    // Closed before the reboot; on every other way out the destructor closes it.
    image.close();
    support::LinkMessage(support::lmStatus, "Ready!");
    for (const int code : {support::lmFlashAddress, support::lmProgress1Position, support::lmRamAddress,
                           support::lmProgress2Position})
        support::LinkMessage(code, 0);
    support::ProcessPendingMessages();
    logStep(log, "fxEXcmdREBOOT");
    fxEXcmdREBOOT(link);
    clock.sleepMs(100);
    return FlashOutcome::Written;
}

}  // namespace qm::maintenance
