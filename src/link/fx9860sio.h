#pragma once
// The link object: one per maintenance operation, owning one channel. It
// builds and sends packets, receives answers with an inactivity timeout,
// classifies them and reports wrong answers; it opens the connection to a
// calculator in receive mode and closes it again.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "channels/hardware.h"
#include "link/packet.h"
#include "support/clock.h"
#include "support/flash_sizes.h"
#include "support/seam.h"

namespace qm::link {

// Protocol faults and missing channels, with the texts the user sees.
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What TransferFile sends: addresses as 8 hexadecimal digits (or empty), the
// path (or "@@MEMFILE@@"), and the value put into bytes 32..35 of the first block.
struct TransferSource {
    std::string loadAddress;
    std::string startAddress;
    std::string path;
    std::string unused1;
    std::string unused2;
    std::string firstBlockValue;
};

inline constexpr std::uint32_t FlashImageSize = support::FlashSizeWithoutStorage;
inline constexpr std::uint32_t FlashImageSizeWithStorage = support::FlashSizeWithStorage;
inline constexpr std::uint32_t RamImageSize = 0x80000;
inline constexpr std::uint16_t OptionIncludeStorageMemory = 0x1000;
inline constexpr std::uint32_t ImageBlockSize = 256;

// Where a reception puts the memory's bytes: in order, from offset 0.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    // The file named in the log line "File opened: ".
    virtual std::string name() const = 0;
    // Raises LinkError, naming the file, when the bytes cannot be kept.
    virtual void append(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) = 0;
    // Once this many bytes are in, the reception ends with a termination.
    virtual std::uint32_t wanted(std::uint32_t imageSize) const { return imageSize; }
};

class TFX9860sio {
public:
    // How often a packet that arrived damaged is asked for again. A noisy
    // serial line damages one packet in ten or more, and a reception of
    // twenty thousand packets must not end on the first that comes damaged
    // four times in a row.
    static constexpr int MaxResends = 8;
    // Seconds of silence inside a packet (or before a resent one) that end it.
    static constexpr int InPacketTimeout = 1;

    // Whoever starts the operation names the device: for kind 0 (serial) the
    // port, for kind 1 (USB) the device path, where empty searches for the
    // calculator. The link reads no configuration.
    explicit TFX9860sio(int kind, support::Clock& clock = support::systemClock());
    TFX9860sio(int kind, std::string device, support::Clock& clock = support::systemClock());
    ~TFX9860sio();
    TFX9860sio(const TFX9860sio&) = delete;
    TFX9860sio& operator=(const TFX9860sio&) = delete;

    std::uint8_t Kind;
    std::string ComPort;    // serial: "COM1" in the templates stands for it
    std::string UsbDevice;  // USB: opened as named; empty: searched by vendor id
    int Timeout = 5;  // inactivity timeout in seconds, back to 5 after each reception
    Bytes Data;       // the data part of the last packet that carried one
    std::array<std::uint8_t, 4> Header{};
    std::uint32_t DataSize = 0;
    std::uint32_t TotalBytes = 0;
    std::uint32_t ReceivedCount = 0;

    std::string headerText() const { return std::string(Header.begin(), Header.end()); }
    const Bytes& receiveBuffer() const { return received_; }
    const Bytes& outgoing() const { return out_; }
    support::Clock& clock() const { return clock_; }
    // Every byte handed to the channel, for line-rate figures.
    std::uint64_t bytesWritten() const { return bytesWritten_; }

    // Channel use.
    void RequireChannel() const;
    int WriteBytes(const std::uint8_t* bytes, std::size_t count);
    int ReceiveBytes(int count);
    int WaitForSilence();
    std::uint32_t TakeReceivedCount();
    // Packet-detail lines come with every packet; a terminal hides them unless asked.
    void LogLine(std::string_view text, support::LogDetail detail = support::LogDetail::Step) const;

    // Building and sending.
    void StartPacket(std::string_view text);
    void AppendText(std::string_view text);
    void AppendBytes(const std::uint8_t* bytes, std::size_t count);
    void AppendChecksum();
    int SendPacket(bool waitForAnswer);
    // A packet without data: its header and checksum.
    int SendBarePacket(std::uint8_t type, std::string_view subtype, bool waitForAnswer);
    int SendRoleswap();
    int SendAck();
    int SendTerminate();
    int SendDataPacket(std::string_view subtype, const std::uint8_t* data, std::size_t count, std::uint8_t type,
                       bool appendNul, bool escape);
    int SendCommand(std::string_view subtype, std::uint32_t overwriteMode, std::uint32_t dataType,
                    std::uint32_t fileSize, const std::array<std::string, 6>& strings);

    // Receiving.
    int ReceiveHeader();
    int ReceiveDataSize();
    int ReceiveData();
    int ReceiveChecksum();
    int ReceiveAnswer();
    bool ExpectAnswer(std::string_view expected, bool showError, bool backupHint = false);

    // Commands and transfers.
    int ReadDeviceInfo(std::array<std::uint8_t, DeviceInfoSize>& record);
    static std::string DeviceInfoText(const std::uint8_t* record);
    int ReceiveFlash(std::string_view deviceName, const std::string& outputPath, std::uint16_t options);
    int ReceiveRAM(std::string_view deviceName, const std::string& outputPath);
    int ReceiveFlash(std::string_view deviceName, ImageSink& sink, std::uint16_t options);
    int ReceiveRAM(std::string_view deviceName, ImageSink& sink);
    int TransferFile(std::uint32_t overwriteMode, const TransferSource& source);
    static bool ReadUploadAddresses(const std::string& path, std::string& loadAddress, std::string& startAddress);
    int FXUploadAndRun(const std::string& imagePath, std::string_view firstBlockValue);

    // Connection start-up and shutdown.
    int OpenChannel(std::string_view parameterString);
    int CloseChannel();
    bool FXClosed() const { return !hardware_; }
    // Puts a channel built elsewhere in place (an in-memory peer, say).
    void AttachChannel(std::unique_ptr<channels::THardware> hardware);
    channels::THardware* channel() const { return hardware_.get(); }
    int FStart(bool noCheck, int retries);
    int StartSerial();
    int StartUSB(bool noCheck, int retries);
    int SendLinkSettings(std::string_view baud, std::string_view parity, std::string_view stopBits);
    int FStop(bool sendTerminate);
    std::string serialParameters(std::string_view templ) const;
    std::string usbParameters() const;

private:
    struct Reception;
    static const Reception& flashReception();
    static const Reception& ramReception();
    int receiveImage(const Reception& kind, std::string_view deviceName, ImageSink& sink, std::uint32_t imageSize);
    int receiveImageToFile(const Reception& kind, std::string_view deviceName, const std::string& outputPath,
                           std::uint32_t imageSize);

    enum class Checked { Good, Damaged, Missing };
    Checked receivePacket();
public:
    // Asks the calculator to send its last packet again (0x15 "01").
    void sendResendRequest();
private:
    void drainLine();

    support::Clock& clock_;
    std::unique_ptr<channels::THardware> hardware_;
    Bytes received_;
    Bytes out_;
    std::string sizeChars_;
    std::string checksumChars_;
    std::uint8_t receivedChecksum_ = 0;
    ChecksumSum runningChecksum_;
    bool oversize_ = false;
    std::uint64_t bytesWritten_ = 0;
};

}  // namespace qm::link
