#pragma once
// What a parameter string asks of each channel kind, with every default
// applied. Parsing never fails: unknown keys and names are ignored.

#include <cstdint>
#include <string>
#include <string_view>

#include "channels/tmap.h"

namespace qm::channels {

// Bits of the packed serial flag word (the layout of the Windows DCB flags).
namespace dcb {
inline constexpr std::uint32_t Binary = 0x0001;
inline constexpr std::uint32_t Parity = 0x0002;  // parity checking
inline constexpr std::uint32_t OutxCtsFlow = 0x0004;
inline constexpr std::uint32_t OutxDsrFlow = 0x0008;
inline constexpr std::uint32_t DtrOn = 0x0010;         // DTR control field = enable
inline constexpr std::uint32_t DtrHandshake = 0x0020;  // DTR control field = handshake
inline constexpr std::uint32_t DsrSensitivity = 0x0040;
inline constexpr std::uint32_t TxContinueOnXoff = 0x0080;
inline constexpr std::uint32_t OutX = 0x0100;
inline constexpr std::uint32_t InX = 0x0200;
inline constexpr std::uint32_t ErrorChar = 0x0400;
inline constexpr std::uint32_t Null = 0x0800;
inline constexpr std::uint32_t RtsOn = 0x1000;         // RTS control field = enable
inline constexpr std::uint32_t RtsHandshake = 0x2000;  // RTS control field = handshake
inline constexpr std::uint32_t AbortOnError = 0x4000;
inline constexpr std::uint32_t Reserved = 0x8000;
}  // namespace dcb

inline constexpr std::uint32_t FileFlagOverlapped = 0x40000000;

enum SerialParity : int { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
enum SerialStopBits : int { StopOne = 0, StopOneAndHalf = 1, StopTwo = 2 };

// The four name tables of the serial channel, in this order.
const TMap& parityTable();
const TMap& stopBitsTable();
const TMap& dcbFlagTable();
const TMap& fileFlagTable();

struct SerialSettings {
    std::string portName;
    std::uint32_t fileFlags = 0;
    std::uint32_t baudRate = 9600;
    std::uint32_t byteSize = 8;
    int parity = ParityNone;
    int stopBits = StopOne;
    std::uint32_t flagsOn = 0;   // bits set in the flag word
    std::uint32_t flagsOff = 0;  // bits cleared afterwards
    std::uint32_t readIntervalTimeout = 0xFFFFFFFF;
    std::uint32_t readTotalTimeoutMultiplier = 0;
    std::uint32_t readTotalTimeoutConstant = 0;
    std::uint32_t writeTotalTimeoutMultiplier = 0;
    std::uint32_t writeTotalTimeoutConstant = 0;
    std::int32_t bufferSize = 0;

    static SerialSettings parse(std::string_view parameterString);
    // The flag word after this string: current OR on, then AND NOT off.
    std::uint32_t applyFlags(std::uint32_t current) const { return (current | flagsOn) & ~flagsOff; }
    bool overlapped() const { return (fileFlags & FileFlagOverlapped) != 0; }
};

struct UsbSettings {
    std::string deviceName;  // opened as given; blank: search by vendorId
    std::string vendorId;    // must occur in the upper-cased device path
    std::int32_t bufferSize = 4096;
    bool overlapped = true;  // NO_FILE_FLAG_OVERLAPPED is not exactly "1"

    static UsbSettings parse(std::string_view parameterString);
};

// The link's templates; "COM1" in the serial ones stands for the port name.
inline constexpr std::string_view SerialTemplate9600 =
    "NAME=COM1;BAUDRATE=9600;BYTESIZE=8;PARITY=NONE;STOPBITS=ONE;DCBFLAGSOFF=DTRHANDSHAKE,RTSHANDSHAKE;DCBFLAGSON=DTRON,RTSON";
inline constexpr std::string_view SerialTemplate115200 =
    "NAME=COM1;BAUDRATE=115200;BYTESIZE=8;PARITY=NONE;STOPBITS=ONE;DCBFLAGSOFF=DTRHANDSHAKE,RTSHANDSHAKE;DCBFLAGSON=DTRON,RTSON";
inline constexpr std::string_view UsbTemplate = "NAME=USB;VENDORID=VID_07CF&PID_6101;BUFFERSIZE=4096;";

}  // namespace qm::channels
