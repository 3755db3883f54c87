/*
 * Sends the recovery loader's commands over a TFX9860sio link and turns a failed answer into a log
 * line and an error dialog. sendLoaderCommand packs a command's words and tail, and acknowledged
 * checks the last answer for the loader's plain acknowledgement. Most command functions pair the
 * two; the restarts only send. The SystemInfo read also relies on link state left by the receive:
 * ExpectAnswer judges the last answer, and link.Data holds its data.
 */
#include "maintenance/extended_commands.h"

#include <charconv>
#include <optional>
#include <string>

#include "link/packet.h"
#include "support/seam.h"

namespace qm::maintenance {
namespace {

using link::TFX9860sio;
namespace sub = link::sub;

// The contrasts the display takes, 32 to 240 inclusive; the bounds apply to the configured value
// and to typed ones alike.
constexpr int LowestContrast = 32;
constexpr int HighestContrast = 0xF0;

bool contrastInRange(int value)
{
    return value >= LowestContrast && value <= HighestContrast;
}

// The typed text as a contrast we may send; nullopt for anything else.
std::optional<int> typedContrast(std::string_view text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    // Decimal only, and the whole text must be used: "160" gives 160, while "160x", " 160" and
    // "250" all give nullopt.
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || at != end || !contrastInRange(value)) return std::nullopt;
    return value;
}

void errorDialog(std::string_view text)
{
    support::ShowMessageDlg(text, support::MsgKind::Error, support::MsgButtons::Ok);
}

}  // namespace

void logStep(support::TMiniLogger* log, std::string_view text)
{
    if (log) log->Write(text);
}

int sendLoaderCommand(TFX9860sio& link, std::string_view subtype, std::initializer_list<std::uint32_t> words,
                      const std::uint8_t* tail, std::size_t tailCount)
{
    link::Bytes data;
    data.reserve(words.size() * 4 + tailCount);
    // Most significant byte first, so 0x000000A0 goes out as 00 00 00 A0.
    for (const std::uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(w >> shift));
    if (tailCount > 0) data.insert(data.end(), tail, tail + tailCount);
    return link.SendDataPacket(subtype, data.data(), data.size(), link::ptCommand, false, true);
}

bool acknowledged(TFX9860sio& link)
{
    return link.ExpectAnswer(link::packetHeader(link::ptAck, sub::Ack, false), false);
}

bool fxEXcmd_OS_BIOS(TFX9860sio& link, support::TMiniLogger* log, SystemInfo& info)
{
    // The line must be quiet before the request goes out.
    link.WaitForSilence();
    logStep(log, "fxEXcmd_OS_BIOS");
    if (sendLoaderCommand(link, sub::ExSystemInfo, {}) == 0) {
        logStep(log, "Calculator not responding!");
        errorDialog("Calculator not responding!\r\nCheck calculator messages.");
        return false;
    }
    acknowledged(link);  // the record that follows is what counts
    // The count is kept for the check after the header: 0 means no record arrived intact.
    const int received = link.ReceiveAnswer();
    if (!link.ExpectAnswer(link::packetHeader(link::ptData, sub::ExSystemInfo, true), true)) {
        logStep(log, "fxEXcmd_OS_BIOS failed");
        return false;
    }
    // The right header on a record that came damaged every time: the data
    // held are an older packet's.
    if (received == 0) {
        logStep(log, "fxEXcmd_OS_BIOS failed");
        errorDialog("Communication failed!");
        return false;
    }
    const DecodedSystemInfo decoded = decodeSystemInfo(link.Data.data(), link.Data.size());
    const std::string size = std::to_string(decoded.decodedSize);
    // complete() judges decodedSize against the record. A shorter answer fails here; a longer one
    // passes, and only its first SystemInfoSize bytes are used.
    if (!decoded.complete()) {
        logStep(log, "fxEXcmd_OS_BIOS failed: " + size + " of " + std::to_string(SystemInfoSize) + " bytes");
        errorDialog("Incomplete system information from the calculator!\r\nCheck calculator messages.");
        return false;
    }
    logStep(log, "fxEXcmd_OS_BIOS successful");
    if (decoded.decodedSize > SystemInfoSize)
        logStep(log, "fxEXcmd_OS_BIOS: " + size + " bytes, the first " + std::to_string(SystemInfoSize) + " used");
    info = decoded.info;
    return true;
}

bool fxEXcmdLCD_CONTRAST(TFX9860sio& link, support::TMiniLogger* log, int contrast, bool& contrastConfirmed)
{
    // An out-of-range value, including the -1 of no configured value, sends nothing, and the call
    // still succeeds.
    if (!contrastInRange(contrast)) return true;
    for (;;) {
        logStep(log, "fxEXcmdLCD_CONTRAST: " + link::hexDigits(static_cast<std::uint32_t>(contrast), 8));
        // The send's own result is not looked at; the acknowledgement alone decides.
        sendLoaderCommand(link, sub::ExLcdContrast, {static_cast<std::uint32_t>(contrast)});
        if (!acknowledged(link)) {
            logStep(log, "fxEXcmdLCD_CONTRAST: Communication failed!");
            errorDialog("Communication failed!");
            return false;
        }
        // Once a value has been accepted, later calls send it and ask no more.
        if (contrastConfirmed) return true;
        if (support::ShowMessageDlg("LCD contrast OK?", support::MsgKind::Confirmation, support::MsgButtons::YesNo)
            == support::mrYes) {
            contrastConfirmed = true;
            return true;
        }
        // A value the display cannot take is never sent: ask until one comes
        // or the user gives up, which keeps the value already set.
        std::optional<int> next;
        while (!next) {
            const auto typed = support::ShowInputBox("LCD contrast", "A value between 155 and 165 should be OK",
                                                     std::to_string(contrast));
            if (!typed) {
                logStep(log, "fxEXcmdLCD_CONTRAST: kept " + std::to_string(contrast));
                return true;
            }
            // An invalid entry opens the box again, with the value last sent as its default.
            next = typedContrast(*typed);
        }
        contrast = *next;
        // The new value is posted with lmLcdContrast, then the loop sends it and asks again.
        support::LinkMessage(support::lmLcdContrast, contrast);
    }
}

void fxEXcmdBIOSSTARTUP(TFX9860sio& link)
{
    sendLoaderCommand(link, sub::ExBiosStartup, {});
}

void fxEXcmdFORCEREBOOT(TFX9860sio& link)
{
    sendLoaderCommand(link, sub::ExForceReboot, {});
}

void fxEXcmdREBOOT(TFX9860sio& link)
{
    sendLoaderCommand(link, sub::ExReboot, {});
}

bool checkImageAgainstProcessor(support::TMiniLogger* log, const SystemInfo& info, std::string_view imageInfo)
{
    // nullopt means the image fits the processor; otherwise the text says how it does not.
    const std::optional<std::string> mismatch = imageProcessorMismatch(info, imageInfo);
    if (!mismatch) return true;
    const std::string text = "Fatal image mismatch: " + *mismatch;
    logStep(log, text);
    errorDialog(text);
    return false;
}

int DeveloperTest(support::Clock& clock)
{
    support::LinkMessage(support::lmStatus, "Test");
    support::ProcessPendingMessages();
    TFX9860sio link(support::ckUsb, clock);
    // OpenChannel gives 0 on success. Only then is the channel looked at, and a missing or closed
    // one is logged.
    const channels::THardware* device = link.OpenChannel("DEVICENAME=\\\\.\\M:;NO_FILE_FLAG_OVERLAPPED=1") == 0
                                            ? link.channel() : nullptr;
    if (!device || !device->channel() || !device->channel()->isOpen())
        link.LogLine("Test: the device \\\\.\\M: cannot be opened");
    // Logged whether or not the device opened; the channel is then closed and 0 returned.
    link.LogLine("Test: the device I/O control request is not available on this platform");
    link.CloseChannel();
    return 0;
}

}  // namespace qm::maintenance
