#pragma once
// The link's packets as bytes: the names of their types and subtypes,
// building, checksums, escaping, hexadecimal fields, data blocks, the command
// field block, the error texts of negative acknowledgements and the
// device-information record. Pure functions, no I/O, shared by the link and
// the simulator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::link {

using Bytes = std::vector<std::uint8_t>;

enum PacketType : std::uint8_t {
    ptCommand = 0x01,
    ptData = 0x02,
    ptRoleswap = 0x03,
    ptCheck = 0x05,
    ptAck = 0x06,
    ptNak = 0x15,
    ptTerminate = 0x18,
};

// Subtypes, by the packet type they travel with.
namespace sub {
// ptCheck
inline constexpr std::string_view CheckStart = "00";  // opens a session
inline constexpr std::string_view CheckInSession = "01";
// ptAck
inline constexpr std::string_view Ack = "00";
inline constexpr std::string_view AckOverwrite = "01";   // yes to the overwrite question
inline constexpr std::string_view AckDeviceInfo = "02";  // carries the device-information record
// ptNak; nakErrorText tells what each means.
inline constexpr std::string_view NakDefault = "00";
inline constexpr std::string_view NakResend = "01";
inline constexpr std::string_view NakOverwriteQuestion = "02";
inline constexpr std::string_view NakNoOverwrite = "03";
inline constexpr std::string_view NakNotPossible = "04";
inline constexpr std::string_view NakMemoryFull = "05";
// ptRoleswap, ptTerminate
inline constexpr std::string_view Roleswap = "00";
inline constexpr std::string_view Terminate = "00";
// ptCommand; the data blocks (ptData) of a transfer carry its command's subtype.
inline constexpr std::string_view DeviceInfo = "01";
inline constexpr std::string_view LinkSettings = "02";
inline constexpr std::string_view RamRequest = "2F";
inline constexpr std::string_view RamImage = "30";  // the calculator's command and blocks
inline constexpr std::string_view FlashRequest = "4F";
inline constexpr std::string_view FlashImage = "50";  // the calculator's command and blocks
inline constexpr std::string_view Upload = "56";
// ptCommand to the recovery loader; numbers in their data are 32-bit big-endian.
inline constexpr std::string_view ExWriteRam = "70";     // RAM address, count n, n bytes (n <= 1020)
inline constexpr std::string_view ExWriteFlash = "71";   // sector address, length, RAM source
inline constexpr std::string_view ExEraseSector = "72";  // sector address
inline constexpr std::string_view ExSystemInfo = "76";   // answered by an acknowledgement and the record
inline constexpr std::string_view ExBiosStartup = "77";  // restarts the calculator into its boot code
inline constexpr std::string_view ExForceReboot = "78";
inline constexpr std::string_view ExReboot = "79";       // into receive mode with the new flash
inline constexpr std::string_view ExLcdContrast = "7A";  // contrast value
}  // namespace sub

// The recovery loader's memory, as both sides of its commands see it: flash
// sectors from 0xA0000000, the RAM buffer a sector is staged in, and the
// most image bytes one ExWriteRam carries.
inline constexpr std::uint32_t LoaderFlashBase = 0xA0000000;
inline constexpr std::uint32_t LoaderSectorSize = 0x10000;
inline constexpr std::uint32_t LoaderStagingAddress = 0x88030000;
inline constexpr std::uint32_t LoaderMaxRamWrite = 1020;

// What goes with each command besides its framing. A new command is a row
// here: building, sending and reading it need nothing else.
struct CommandKind {
    std::string_view subtype;
    bool answered = true;   // the sender waits for an answer (to its data blocks too)
    bool nulAfter = false;  // a NUL follows the packet on the line
};
inline constexpr std::array<CommandKind, 16> Commands = {{
    {sub::DeviceInfo},
    {sub::LinkSettings},
    {sub::RamRequest},
    {sub::RamImage},
    {sub::FlashRequest},
    {sub::FlashImage},
    {sub::Upload, true, true},
    {"73", false},
    {sub::ExWriteRam},
    {sub::ExWriteFlash},
    {sub::ExEraseSector},
    {sub::ExSystemInfo},
    {sub::ExBiosStartup, false},
    {sub::ExForceReboot},
    {sub::ExReboot, false},
    {sub::ExLcdContrast},
}};
// The row of a subtype; nullptr when no command has it.
const CommandKind* commandKind(std::string_view subtype);
// Whether a packet of this subtype is answered; true for any but a command row that says no.
bool isAnswered(std::string_view subtype);
// Whether a NUL follows a packet of this type and subtype on the line.
bool followedByNul(std::uint8_t type, std::string_view subtype);

// Largest data parts: what we send after escaping, what we accept.
inline constexpr std::size_t MaxOutgoingData = 2056;
inline constexpr std::size_t MaxIncomingData = 520;
// 4 header bytes, 4 size characters, the data, 2 checksum characters, a NUL.
inline constexpr std::size_t MaxOutgoingPacket = 4 + 4 + MaxOutgoingData + 2 + 1;

// The two's complement of the byte sum (the type byte is not part of it),
// added up as the bytes come.
class ChecksumSum {
public:
    void add(std::uint8_t byte) { sum_ = static_cast<std::uint8_t>(sum_ + byte); }
    void add(const std::uint8_t* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) add(bytes[i]);
    }
    std::uint8_t value() const { return static_cast<std::uint8_t>(0x100 - sum_); }

private:
    std::uint8_t sum_ = 0;
};
std::uint8_t checksumOf(const std::uint8_t* bytes, std::size_t count);
std::uint8_t checksumOf(std::string_view text);

// Upper-case hexadecimal with leading zeros.
std::string hexDigits(std::uint32_t value, int digits);
// Reads "0"-"9", "A"-"F", "a"-"f"; false for any other character.
bool tryReadHex(std::string_view digits, std::uint32_t& value);

// Control bytes and the backslash travel as 0x5C and a second byte.
Bytes escapeData(const std::uint8_t* bytes, std::size_t count);
// The inverse; a 0x5C at the very end is kept as it is.
Bytes unescapeData(const std::uint8_t* bytes, std::size_t count);

// A whole packet: header, data size and data when there is data, checksum,
// and the NUL that follows the upload-and-run command.
Bytes buildPacket(std::uint8_t type, std::string_view subtype, const std::uint8_t* data, std::size_t count,
                  bool appendNul = false);
inline Bytes buildPacket(std::uint8_t type, std::string_view subtype)
{
    return buildPacket(type, subtype, nullptr, 0);
}
inline Bytes buildPacket(std::uint8_t type, std::string_view subtype, const Bytes& data)
{
    return buildPacket(type, subtype, data.data(), data.size());
}
std::string packetHeader(std::uint8_t type, std::string_view subtype, bool hasData);

// The data part of a ptData packet of a transfer: the total and the block's
// number (from 1), 4 hexadecimal digits each, then the bytes escaped.
struct DataBlock {
    std::uint32_t total = 0;
    std::uint32_t number = 0;
    Bytes bytes;  // unescaped
};
inline constexpr std::size_t BlockNumbersSize = 8;
Bytes blockPart(std::uint32_t total, std::uint32_t number, const std::uint8_t* bytes, std::size_t count);
// nullopt when the part is too short for the numbers or they are not hexadecimal.
std::optional<DataBlock> readBlock(const Bytes& part);

// The data part of a command packet: overwrite mode, data type, file size,
// the six string lengths and the strings (together at most 512 bytes).
inline constexpr std::size_t MaxCommandStrings = 512;
std::string commandFieldBlock(std::uint32_t overwriteMode, std::uint32_t dataType, std::uint32_t fileSize,
                              const std::array<std::string, 6>& strings);

// The text of a negative acknowledgement's code ("Unknown errorcode" for any other).
std::string nakErrorText(std::string_view code);

// The 164-byte record of the calculator's 0x06 "021" answer.
inline constexpr std::size_t DeviceInfoSize = 164;
struct DeviceInfoField {
    std::string_view label;
    std::size_t offset;
    std::size_t size;
};
extern const std::array<DeviceInfoField, 16> DeviceInfoFields;
// A field's bytes up to the first 0x00 or 0xFF.
std::string deviceInfoFieldText(const std::uint8_t* record, const DeviceInfoField& field);

// A packet as read from the line, for the simulator and for tests.
struct Packet {
    std::uint8_t type = 0;
    std::string subtype;  // two characters
    bool extended = false;
    Bytes data;           // as it travelled (escaped where escaping applies)
    std::uint8_t checksum = 0;
    bool checksumOk = false;
    bool trailingNul = false;

    std::string header() const { return packetHeader(type, subtype, extended); }
};

// Collects packets from a byte stream, one byte at a time.
class PacketReader {
public:
    // Returns a packet when this byte completed one.
    std::optional<Packet> push(std::uint8_t byte);
    bool idle() const { return stage_ == Stage::Header && have_ == 0; }
    void reset();

private:
    enum class Stage { Header, Size, Data, Checksum, Nul };
    std::optional<Packet> finish();

    Stage stage_ = Stage::Header;
    std::string chars_;
    std::size_t have_ = 0;
    std::size_t dataSize_ = 0;
    ChecksumSum sum_;
    Packet packet_;
};

}  // namespace qm::link
