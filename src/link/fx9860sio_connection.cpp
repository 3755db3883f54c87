/*
 * Opens, reopens and closes the link's channel and runs the start-up and shutdown dialogues with
 * the calculator. OpenChannel always drops the current channel first, including one put in place
 * by AttachChannel, so every start-up step that reopens works on a fresh channel. A serial
 * start-up tries a check packet at 9600 baud; if the calculator answers, it is asked to switch to
 * 115200 and the port is reopened at that rate. A USB start-up retries until the device opens or
 * AbortState is set. FStop reverses the serial rate change before the optional termination, then
 * closes.
 */
#include <exception>

#include "channels/channel_settings.h"
#include "channels/usb_channel.h"
#include "link/fx9860sio.h"
#include "support/appenv.h"
#include "support/seam.h"
#include "support/text.h"

namespace qm::link {

TFX9860sio::TFX9860sio(int kind, support::Clock& clock) : TFX9860sio(kind, std::string(), clock) {}

// Any kind other than serial stores the device in UsbDevice.
TFX9860sio::TFX9860sio(int kind, std::string device, support::Clock& clock)
    : Kind(static_cast<std::uint8_t>(kind)), clock_(clock)
{
    (kind == channels::ckSerial ? ComPort : UsbDevice) = std::move(device);
}

std::string TFX9860sio::serialParameters(std::string_view templ) const
{
    return support::ReplaceText(templ, "COM1", ComPort, false);
}

std::string TFX9860sio::usbParameters() const
{
    std::string parameters(channels::UsbTemplate);
    // With a name the channel opens that device; an empty name leaves the template as it is.
    if (!UsbDevice.empty()) parameters += "DEVICENAME=" + UsbDevice + ";";
    return parameters;
}

void TFX9860sio::AttachChannel(std::unique_ptr<channels::THardware> hardware) { hardware_ = std::move(hardware); }

int TFX9860sio::OpenChannel(std::string_view parameterString)
{
    // The old channel is released before a new one is built on the same device.
    CloseChannel();
    try {
        hardware_ = std::make_unique<channels::THardware>(Kind, parameterString);
    } catch (const std::exception&) {
        // The failed construction leaves hardware_ empty, because CloseChannel already reset it,
        // so FXClosed reports true.
        return 1;
    }
    // The link waits for its answers itself; a USB read must never block.
    if (auto* usb = hardware_->usb()) usb->setReadTimeoutMs(0);
    clock_.sleepMs(100);
    return 0;
}

int TFX9860sio::CloseChannel()
{
    hardware_.reset();
    return 0;
}

int TFX9860sio::FStart(bool noCheck, int retries)
{
    LogLine("FStart in");
    int result = 0;
    // Kinds other than serial and USB start nothing and return 0.
    if (Kind == channels::ckSerial) result = StartSerial();
    else if (Kind == channels::ckUsb) result = StartUSB(noCheck, retries);
    LogLine("FStart out");
    return result;
}

int TFX9860sio::StartSerial()
{
    OpenChannel(serialParameters(channels::SerialTemplate9600));
    // One second of silence is enough to tell that the calculator did not answer the check.
    Timeout = 1;
    // A send result of 0 means no answer came, so a nonzero result here means the calculator
    // listens at 9600.
    if (SendBarePacket(ptCheck, sub::CheckStart, true) != 0) {
        LogLine("switching to 115200 baud...");
        Timeout = 1;
        SendLinkSettings("115200", "NONE", "1");
        OpenChannel(serialParameters(channels::SerialTemplate115200));
        LogLine("checking...");
        // The result of this check is not used; start-up reports success either way.
        SendBarePacket(ptCheck, sub::CheckInSession, true);
        return 0;
    }
    LogLine("9600 baud not successful");
    // With no answer at 9600 the check is repeated at 115200; only silence there too gives 2.
    OpenChannel(serialParameters(channels::SerialTemplate115200));
    Timeout = 1;
    if (SendBarePacket(ptCheck, sub::CheckStart, true) == 0) {
        LogLine("Receive mode not activated!");
        return 2;
    }
    return 0;
}

int TFX9860sio::StartUSB(bool noCheck, int retries)
{
    // Example with retries 2: three searches find nothing, the third sets AbortState to 2, and
    // after three one-second pauses the loop returns 2.
    for (;;) {
        OpenChannel(usbParameters());
        const auto* usb = hardware_ ? hardware_->usb() : nullptr;
        if (usb && usb->isOpen()) break;
        // A device that was found but did not open does not use up a retry, so only an AbortState
        // set elsewhere ends this case.
        if (usb && !usb->devicePath().empty()) {
            LogLine("Receive mode not activated!");
        } else if (retries > 0) {
            --retries;
        } else {
            LogLine("USB communication failed: check USB-driver or cabling.");
            if (support::AppEnvExists() && support::AppEnv().GetInteger("OS_MJV") > 5)
                LogLine("Check if FA-124 is correctly installed on this machine.");
            support::AbortState = 2;
        }
        clock_.sleepMs(1000);
        // The result is AbortState itself, whether set above or by a cancel elsewhere.
        if (support::AbortState != 0) return support::AbortState;
    }
    if (!noCheck) {
        LogLine("start...");
        SendBarePacket(ptCheck, sub::CheckStart, true);
    }
    return 0;
}

int TFX9860sio::SendLinkSettings(std::string_view baud, std::string_view parity, std::string_view stopBits)
{
    return SendCommand(sub::LinkSettings, 0, 0, 0,
                       {std::string(baud), std::string(parity), std::string(stopBits), "", "", ""});
}

int TFX9860sio::FStop(bool sendTerminate)
{
    if (Kind == channels::ckSerial) {
        LogLine("switching to 9600 baud...");
        Timeout = 1;
        // The calculator is told to go back to 9600 first, and the port follows, so the
        // termination travels at the rate the calculator now uses.
        SendLinkSettings("9600", "NONE", "1");
        OpenChannel(serialParameters(channels::SerialTemplate9600));
    }
    if (sendTerminate) {
        LogLine("Termination...");
        SendTerminate();
    }
    CloseChannel();
    return 0;
}

}  // namespace qm::link
