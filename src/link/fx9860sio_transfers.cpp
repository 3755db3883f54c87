/*
 * Reads device information, receives a flash or RAM image from the calculator, and uploads a file
 * or the built-in loader record to it. A reception asks for the image, answers the roleswap, then
 * acknowledges block after block; each answer is checked for plausibility and sequence, asked for
 * again up to MaxResends times, and handed to an ImageSink until the wanted byte count is reached,
 * when a termination ends it. An upload announces the size and two addresses, then sends the file
 * in 256-byte data packets. Both sides count their data in TotalBytes and read the packets left in
 * Header and Data by the receive calls.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "link/fx9860sio.h"
#include "link/loader_record.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/seam.h"

namespace qm::link {
namespace {

using support::TBaseFile;

std::unique_ptr<TBaseFile> openSource(const std::string& path)
{
    std::unique_ptr<TBaseFile> file;
    // The memory-file path opens the built-in loader record instead of a disk file.
    if (path == MemFilePath) file = std::make_unique<support::TMemoryFile>(recoveryLoaderRecord());
    else file = std::make_unique<TBaseFile>(path);
    if (file->POpen(TBaseFile::OpenMode::Read) != 0)
        throw LinkError("Cannot open " + path + ": " + std::strerror(errno));
    return file;
}

std::uint32_t bigEndian(const std::uint8_t* p)
{
    // Example: bytes 12 34 56 78 give 0x12345678.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A zero or negative time gives 0 instead of a division by zero; 512 bytes over 2.0 seconds give
// 256.
long roundedRate(double amount, double seconds) { return seconds > 0 ? std::lround(amount / seconds) : 0; }

// What the 8-bit sum cannot see in a block whose numbers could be read: a
// data part that no calculator would send. Control bytes travel escaped, an
// escape is followed by a control byte + 0x20 or by the backslash itself, and
// a block holds at most 256 bytes.
bool plausibleBytes(const Bytes& data)
{
    std::size_t bytes = 0;
    // Counting starts after the block numbers, and an escape pair counts as one byte.
    for (std::size_t i = BlockNumbersSize; i < data.size(); ++i, ++bytes) {
        const std::uint8_t b = data[i];
        if (b < 0x20) return false;
        if (b != 0x5C) continue;
        // A backslash that ends the data part has no second byte, so the block is rejected.
        if (++i == data.size()) return false;
        const std::uint8_t e = data[i];
        // A control byte plus 0x20 lies between 0x20 and 0x3F, which is the range accepted here.
        if (e != 0x5C && (e < 0x20 || e > 0x3F)) return false;
    }
    // Example: 256 decoded bytes pass, while 257 are rejected.
    return bytes <= ImageBlockSize;
}

// Appends to the file a reception opened itself.
class FileSink final : public ImageSink {
public:
    FileSink(TBaseFile& file, std::string path) : file_(file), path_(std::move(path)) {}
    std::string name() const override { return path_; }
    // The offset is not used: bytes land in the order of the calls, which receiveImage makes with
    // rising offsets.
    void append(std::uint32_t, const std::uint8_t* bytes, std::size_t count) override
    {
        std::size_t done = 0;
        // A short write without an error code is reported with the EIO text.
        if (const int rc = file_.PWrite(bytes, count, done); rc != 0 || done != count)
            throw LinkError("Cannot write " + path_ + ": " + std::strerror(rc != 0 ? rc : EIO));
    }

private:
    TBaseFile& file_;
    std::string path_;
};

}  // namespace

struct TFX9860sio::Reception {
    std::string_view request;     // the subtype of our request
    std::string_view requestLog;  // "Flash transfer request..." / "RAM transfer request..."
    std::string_view image;       // the subtype of the calculator's command and blocks
    // Selects the flash-only parts of a reception: the speed figures, the progress cap and the
    // 0xA0000000 address base.
    bool flash;
};

int TFX9860sio::ReadDeviceInfo(std::array<std::uint8_t, DeviceInfoSize>& record)
{
    // The send result is not used; only the expected acknowledgement decides, and any other answer
    // gives 8.
    SendDataPacket(sub::DeviceInfo, nullptr, 0, ptCommand, false, false);
    if (!ExpectAnswer(packetHeader(ptAck, sub::AckDeviceInfo, true), true)) return 8;
    record.fill(0);
    // A shorter data part leaves the rest of the record zero, and a longer one is cut to the
    // record's size.
    std::copy_n(Data.begin(), std::min(Data.size(), record.size()), record.begin());
    return 0;
}

std::string TFX9860sio::DeviceInfoText(const std::uint8_t* record)
{
    std::string text;
    for (const auto& field : DeviceInfoFields)
        text += std::string(field.label) + deviceInfoFieldText(record, field) + "\r\n";
    return text;
}

const TFX9860sio::Reception& TFX9860sio::flashReception()
{
    // Each reception description is built once, on first use, and then shared.
    static const Reception flash{sub::FlashRequest, "Flash transfer request...", sub::FlashImage, true};
    return flash;
}

const TFX9860sio::Reception& TFX9860sio::ramReception()
{
    static const Reception ram{sub::RamRequest, "RAM transfer request...", sub::RamImage, false};
    return ram;
}

namespace {
std::uint32_t flashImageSize(std::uint16_t options)
{
    // Example: options 0x1000 select the size that includes the storage memory, and any options
    // without that bit select the smaller size.
    return (options & OptionIncludeStorageMemory) ? FlashImageSizeWithStorage : FlashImageSize;
}
}  // namespace

int TFX9860sio::ReceiveFlash(std::string_view deviceName, const std::string& outputPath, std::uint16_t options)
{
    return receiveImageToFile(flashReception(), deviceName, outputPath, flashImageSize(options));
}

int TFX9860sio::ReceiveRAM(std::string_view deviceName, const std::string& outputPath)
{
    return receiveImageToFile(ramReception(), deviceName, outputPath, RamImageSize);
}

int TFX9860sio::ReceiveFlash(std::string_view deviceName, ImageSink& sink, std::uint16_t options)
{
    return receiveImage(flashReception(), deviceName, sink, flashImageSize(options));
}

int TFX9860sio::ReceiveRAM(std::string_view deviceName, ImageSink& sink)
{
    return receiveImage(ramReception(), deviceName, sink, RamImageSize);
}

// The file is closed on every way out (its destructor), and holds exactly
// the blocks accepted so far.
int TFX9860sio::receiveImageToFile(const Reception& kind, std::string_view deviceName, const std::string& outputPath,
                                   std::uint32_t imageSize)
{
    TotalBytes = 0;
    TBaseFile file(outputPath);
    // A file that cannot be created stops the operation before any packet is sent.
    if (const int rc = file.POpen(TBaseFile::OpenMode::Write); rc != 0)
        throw LinkError("Cannot create " + outputPath + ": " + std::strerror(rc));
    FileSink sink(file, outputPath);
    const int result = receiveImage(kind, deviceName, sink, imageSize);
    // A close error turns a finished reception into a LinkError; when receiveImage throws, this
    // check is not reached.
    if (const int rc = file.PClose(); rc != 0)
        throw LinkError("Cannot write " + outputPath + ": " + std::strerror(rc));
    return result;
}

// Each block goes to the sink as it arrives.
int TFX9860sio::receiveImage(const Reception& kind, std::string_view deviceName, ImageSink& sink,
                             std::uint32_t imageSize)
{
    TotalBytes = 0;
    LogLine("File opened: " + sink.name());
    LogLine(kind.requestLog);

    // The device name travels as the fifth of the request's six strings.
    SendCommand(kind.request, 0, 0, 0, {"", "", "", "", std::string(deviceName), ""});
    // Without the acknowledgement the reception returns 0 before any roleswap; the error shown
    // then carries the backup hint.
    if (!ExpectAnswer(packetHeader(ptAck, sub::Ack, false), true, true)) return 0;

    LogLine("Roleswap...");
    int result = SendRoleswap();
    // The calculator's command announcing the image is answered by the first acknowledgement of
    // the loop below.
    ExpectAnswer(packetHeader(ptCommand, kind.image, true), true);
    const std::string dataHeader = packetHeader(ptData, kind.image, true);

    // A sink may ask for fewer bytes than the image, never more: a sink wanting 0x100000 bytes of
    // a 0x80000-byte RAM image gets 0x80000.
    const std::uint32_t wanted = std::min(sink.wanted(imageSize), imageSize);
    std::uint32_t written = 0;
    // Stays -1 until the first block is accepted, and progress messages are skipped while it is
    // not positive.
    long totalBlocks = -1;
    long currentBlock = 0;
    const std::int64_t startMs = clock_.monotonicMs();
    std::uint64_t receivedBytes = 0;
    double writeSeconds = 0;
    long lastRate = 0;
    const auto isRoleswap = [this] { return ExpectAnswer(packetHeader(ptRoleswap, sub::Roleswap, false), false); };

    for (;;) {
        const std::int64_t passStart = clock_.monotonicMs();
        if (totalBlocks > 0) {
            if (currentBlock == 1) {
                // The flash bar's maximum is capped at imageSize / 256, because the loop ends once
                // the image size is written even if more blocks are announced.
                const long maxBlocks = kind.flash ? std::min<long>(imageSize / 256, totalBlocks) : totalBlocks;
                support::LinkMessage(support::lmProgress1Max, static_cast<std::int64_t>(maxBlocks));
            }
            support::LinkMessage(support::lmProgress1Position, static_cast<std::int64_t>(currentBlock));
            support::LinkMessage(support::lmFlashAddress,
                                 static_cast<std::int64_t>((kind.flash ? 0xA0000000u : 0u) + written));
            if (kind.flash) {
                const double elapsed = static_cast<double>(clock_.monotonicMs() - startMs) / 1000.0;
                if (elapsed > 0) {
                    receivedBytes += TakeReceivedCount();
                    // Four figures: written bytes per second, data bytes per second, line bytes
                    // per second without the time spent in the sink, and the previous pass's rate.
                    const std::string speed = std::to_string(roundedRate(written, elapsed)) + "/"
                                              + std::to_string(roundedRate(TotalBytes, elapsed)) + "/"
                                              + std::to_string(roundedRate(static_cast<double>(receivedBytes),
                                                                           elapsed - writeSeconds))
                                              + "/" + std::to_string(lastRate);
                    support::LinkMessage(support::lmSpeed, speed);
                }
            }
            support::ProcessPendingMessages();
        }

        LogLine("Send acknowledge...", support::LogDetail::Packet);
        // The acknowledgement confirms the last block and brings the next answer into Header and
        // Data; a result of 0 means none came.
        result = SendAck();
        if (result == 0) break;
        if (isRoleswap()) {
            LogLine("Received roleswap!");
            break;
        }
        // Another answer after the last announced block means both sides are out of step.
        if (currentBlock == totalBlocks) throw LinkError("sync error");

        // A block that passed the checksum but cannot be right is asked for
        // again; so is any other answer (its type byte is not in the sum). A
        // block out of sequence is damaged in its numbers; a changed total is
        // believed when the block comes again with it.
        std::optional<std::uint32_t> changedTotal;
        for (int attempt = 1;; ++attempt) {
            // A roleswap or NAK leaves the attempts; the checks after the loop then end the
            // reception.
            if (isRoleswap() || Header[0] == ptNak) break;
            const auto block = readBlock(Data);
            const bool plausible = ExpectAnswer(dataHeader, false) && block && plausibleBytes(Data);
            bool inSequence = false;
            if (plausible) {
                // Example: the total has been 100 and a block claims 101; it is asked for again,
                // and a second block claiming 101 is then believed.
                const bool totalKept = totalBlocks <= 0 || block->total == static_cast<std::uint32_t>(totalBlocks)
                                       || changedTotal == block->total;
                if (!totalKept) changedTotal = block->total;
                // The block must be the next one and must not lie beyond its own total.
                inSequence = totalKept && block->number == static_cast<std::uint32_t>(currentBlock + 1)
                             && block->number <= block->total;
            }
            if (plausible && inSequence) break;
            // Attempts 1 to 8 each send a resend request, and a ninth bad answer throws.
            if (attempt > MaxResends) {
                if (plausible)
                    throw LinkError("Block " + std::to_string(block->number) + " of "
                                    + std::to_string(block->total) + " out of sequence, expected block "
                                    + std::to_string(currentBlock + 1));
                throw LinkError("Damaged data block received " + std::to_string(attempt) + " times");
            }
            LogLine(std::string(plausible ? "data block out of sequence" : "implausible data block")
                    + ", resend request " + std::to_string(attempt) + "/" + std::to_string(MaxResends) + "...");
            sendResendRequest();
            // A resend request that gets no answer ends the reception with 0.
            result = ReceiveAnswer();
            if (result == 0) break;
        }
        if (result == 0) break;
        if (isRoleswap()) {
            LogLine("Received roleswap!");
            break;
        }
        if (!ExpectAnswer(dataHeader, true)) {
            // Anything but a data block would end up in the image as if it were one.
            result = 0;
            break;
        }
        LogLine("Received " + std::to_string(DataSize) + " bytes.", support::LogDetail::Packet);
        // TotalBytes counts the data part as it arrived, before the block's own bytes are taken
        // out.
        TotalBytes += DataSize;

        // Reaching this line means the inner loop accepted this block, so readBlock succeeds again
        // on the same Data.
        DataBlock block = *readBlock(Data);
        Bytes& bytes = block.bytes;
        // Example: with 1000 wanted, 768 written and a 256-byte block, only 232 bytes are kept.
        if (written + bytes.size() > wanted) bytes.resize(wanted - written);

        const std::int64_t writeStart = clock_.monotonicMs();
        // A LinkError thrown by the sink leaves the reception without a termination.
        sink.append(written, bytes.data(), bytes.size());
        if (kind.flash) writeSeconds += static_cast<double>(clock_.monotonicMs() - writeStart) / 1000.0;
        written += static_cast<std::uint32_t>(bytes.size());

        if (written >= wanted) {
            SendTerminate();
            // "Ready!" appears only for a whole image, not when a sink wanted less.
            if (written >= imageSize) support::LinkMessage(support::lmStatus, "Ready!");
            break;
        }
        // Recorded only after the block is written, so the next expected block is this number plus
        // one.
        totalBlocks = block.total;
        currentBlock = block.number;

        if (support::AbortState != 0) {
            // The cancel is checked once per written block and ends without a termination.
            result = 0;  // a cancelled reception has not received the image
            break;
        }
        if (kind.flash)
            lastRate = roundedRate(DataSize, static_cast<double>(clock_.monotonicMs() - passStart) / 1000.0);
    }
    // Nonzero only after a roleswap or a full reception; a missing answer, a wrong packet or a
    // cancel gives 0.
    return result;
}

bool TFX9860sio::ReadUploadAddresses(const std::string& path, std::string& loadAddress, std::string& startAddress)
{
    try {
        auto source = openSource(path);
        std::uint8_t header[48];
        std::size_t done = 0;
        // A file shorter than 48 bytes still returns true and leaves both addresses as they were.
        if (source->PRead(header, sizeof header, done) != 0) return false;
        if (done == sizeof header) {
            // Bytes 36 to 39 hold the load address and 40 to 43 the start address, both
            // big-endian, written as 8 hex digits.
            loadAddress = hexDigits(bigEndian(header + 36), 8);
            startAddress = hexDigits(bigEndian(header + 40), 8);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int TFX9860sio::TransferFile(std::uint32_t overwriteMode, const TransferSource& source)
{
    (void)overwriteMode;  // the request always carries mode 0 in its header
    // Unlike ReadUploadAddresses, an unopenable source throws out of the transfer.
    auto file = openSource(source.path);
    LogLine("File opened: " + source.path);
    const std::int64_t size = file->PSize();
    if (size < 1) throw LinkError("filesize 0:" + source.path);
    // Example: a 600-byte file needs 3 blocks.
    const std::uint32_t blocks = static_cast<std::uint32_t>((size + 255) / 256);
    LogLine("File transfer start...");

    // An address that is not exactly 8 characters is replaced by a fixed default.
    const auto address = [](const std::string& a) { return a.size() == 8 ? a : std::string("88030000"); };
    // 24 hex digits: size, load address, start address; 600 bytes give "00000258".
    const std::string request = hexDigits(static_cast<std::uint32_t>(size), 8) + address(source.loadAddress)
                                + address(source.startAddress);
    int result = SendDataPacket(sub::Upload, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                                ptCommand, true, false);
    // The overwrite question is part of the dialogue, not an error to show.
    if (result != 2) ExpectAnswer(packetHeader(ptAck, sub::Ack, false), true);
    // Answering the overwrite question makes its send result the transfer's result so far.
    if (result == 2) result = SendBarePacket(ptAck, sub::AckOverwrite, true);

    int firstValue = -1;
    // An empty or unparseable value gives -1, which writes FF FF FF FF into bytes 32 to 35.
    if (!support::tryStrToInt(source.firstBlockValue, firstValue)) firstValue = -1;
    for (std::uint32_t j = 1; j <= blocks; ++j) {
        LogLine("File transfer block: " + std::to_string(j) + " from " + std::to_string(blocks),
                support::LogDetail::Packet);
        if (j == 1) support::LinkMessage(support::lmProgress1Max, static_cast<std::int64_t>(blocks));
        support::LinkMessage(support::lmProgress1Position, static_cast<std::int64_t>(j));
        support::ProcessPendingMessages();

        std::uint8_t block[256];
        std::size_t done = 0;
        if (const int rc = file->PRead(block, sizeof block, done); rc != 0)
            throw LinkError("Cannot read " + source.path + ": " + std::strerror(rc));
        if (j == 1) {
            const auto v = static_cast<std::uint32_t>(firstValue);
            const std::uint8_t be[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                        static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            // Only bytes inside what was read are replaced, so a first block shorter than 36 bytes
            // gets fewer of the four, or none.
            for (std::size_t k = 0; k < 4 && 32 + k < done; ++k) block[32 + k] = be[k];
        }
        const Bytes part = blockPart(blocks, j, block, done);
        result = SendDataPacket(sub::Upload, part.data(), part.size(), ptData, false, false);
        // An unanswered block stops the upload and the transfer returns 0.
        if (result == 0) break;
        TotalBytes += static_cast<std::uint32_t>(part.size());
    }
    return result;
}

int TFX9860sio::FXUploadAndRun(const std::string& imagePath, std::string_view firstBlockValue)
{
    LogLine("start...");
    SendBarePacket(ptCheck, sub::CheckStart, true);
    // The check answer may be an acknowledgement or the not-possible NAK; only a third kind of
    // answer shows an error, and the upload goes on in every case.
    if (!ExpectAnswer(packetHeader(ptAck, sub::Ack, false), false))
        ExpectAnswer(packetHeader(ptNak, sub::NakNotPossible, false), true);
    TransferSource source;
    // Only an unreadable image gives -1; a short one uploads with the default addresses.
    if (!ReadUploadAddresses(imagePath, source.loadAddress, source.startAddress)) return -1;
    source.path = imagePath;
    source.firstBlockValue = std::string(firstBlockValue);
    // The transfer's result is not used, so the upload returns 0 unless something throws.
    TransferFile(0, source);
    return 0;
}

}  // namespace qm::link
