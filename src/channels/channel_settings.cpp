/*
 * Builds the name tables that turn the words of a serial parameter string into numbers, and parses
 * serial and USB parameter strings into settings. Serial parsing upper-cases keys and values (the
 * port name's value excepted), which is why every table key is upper case. Each table is a
 * function-local static, built on first use and shared afterwards.
 */
#include "channels/channel_settings.h"

#include "channels/parameter_string.h"
#include "support/text.h"

namespace qm::channels {

const TMap& parityTable()
{
    static const TMap t{{"NONE", 0}, {"ODD", 1}, {"EVEN", 2}, {"MARK", 3}, {"SPACE", 4}};
    return t;
}

const TMap& stopBitsTable()
{
    // Word and numeric spellings are both accepted: "ONE5" and "1.5" both give 1, the
    // one-and-a-half stop bit setting.
    static const TMap t{{"ONE", 0}, {"ONE5", 1}, {"TWO", 2}, {"1", 0}, {"1.5", 1}, {"2", 2}};
    return t;
}

const TMap& dcbFlagTable()
{
    static const TMap t{
        {"BINARY", dcb::Binary},         {"PARITY", dcb::Parity},
        {"OUTXCTSFLOW", dcb::OutxCtsFlow}, {"OUTXDSRFLOW", dcb::OutxDsrFlow},
        {"DTRON", dcb::DtrOn},           {"DTRHANDSHAKE", dcb::DtrHandshake},
        {"DSRSENSITIVITY", dcb::DsrSensitivity}, {"TXCONTINUEONXOFF", dcb::TxContinueOnXoff},
        {"OUTX", dcb::OutX},             {"INX", dcb::InX},
        {"ERRORCHAR", dcb::ErrorChar},   {"NULL", dcb::Null},
        {"RTSON", dcb::RtsOn},           {"RTSHANDSHAKE", dcb::RtsHandshake},
        {"ABORTONERROR", dcb::AbortOnError}, {"???", dcb::Reserved},
    };
    return t;
}

const TMap& fileFlagTable()
{
    static const TMap t{{"FILE_FLAG_OVERLAPPED", FileFlagOverlapped}};
    return t;
}

SerialSettings SerialSettings::parse(std::string_view parameterString)
{
    const auto p = ParameterString::parse(parameterString, ParameterString::Style::Serial);
    // The signed number is reinterpreted as unsigned. The fallback -1 for READINTERVALTIMEOUT
    // therefore becomes 0xFFFFFFFF, and so does "$FFFFFFFF" written in the string.
    const auto u32 = [&](std::string_view key, std::int32_t fallback) {
        return static_cast<std::uint32_t>(p.number(key, fallback));
    };
    SerialSettings s;
    s.portName = p.text("NAME");
    s.fileFlags = fileFlagTable().FlagsOf(p.text("FILEFLAGSON"));
    s.baudRate = u32("BAUDRATE", 9600);
    s.byteSize = u32("BYTESIZE", 8);
    s.parity = static_cast<int>(parityTable().ValueOf(p.text("PARITY")));
    s.stopBits = static_cast<int>(stopBitsTable().ValueOf(p.text("STOPBITS")));
    // The on and off words are kept apart; applyFlags sets the on bits first and clears the off
    // bits afterwards, so a bit named in both lists ends up cleared.
    s.flagsOn = dcbFlagTable().FlagsOf(p.text("DCBFLAGSON"));
    s.flagsOff = dcbFlagTable().FlagsOf(p.text("DCBFLAGSOFF"));
    s.readIntervalTimeout = u32("READINTERVALTIMEOUT", -1);
    s.readTotalTimeoutMultiplier = u32("READTOTALTIMEOUTMULTIPLIER", 0);
    s.readTotalTimeoutConstant = u32("READTOTALTIMEOUTCONSTANT", 0);
    s.writeTotalTimeoutMultiplier = u32("WRITETOTALTIMEOUTMULTIPLIER", 0);
    s.writeTotalTimeoutConstant = u32("WRITETOTALTIMEOUTCONSTANT", 0);
    s.bufferSize = p.number("BUFFERSIZE", 0);
    return s;
}

UsbSettings UsbSettings::parse(std::string_view parameterString)
{
    const auto p = ParameterString::parse(parameterString, ParameterString::Style::Usb);
    UsbSettings s;
    s.deviceName = p.text("DEVICENAME");
    s.vendorId = p.text("VENDORID");
    // A missing or non-numeric BUFFERSIZE falls back to 4096.
    s.bufferSize = p.number("BUFFERSIZE", 4096);
    // The USB style keeps values as written, so only an exact "1" turns overlapped I/O off; "yes"
    // or "01" leave it on.
    s.overlapped = p.text("NO_FILE_FLAG_OVERLAPPED") != "1";
    return s;
}

}  // namespace qm::channels
