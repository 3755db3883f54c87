#pragma once
// The link's packets as bytes: building, checksums, escaping, hexadecimal
// fields, the command field block, the error texts of negative
// acknowledgements and the device-information record. Pure functions, no I/O,
// shared by the link and the simulator.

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

// Largest data parts: what we send after escaping, what we accept.
inline constexpr std::size_t MaxOutgoingData = 2056;
inline constexpr std::size_t MaxIncomingData = 520;
// 4 header bytes, 4 size characters, the data, 2 checksum characters, a NUL.
inline constexpr std::size_t MaxOutgoingPacket = 4 + 4 + MaxOutgoingData + 2 + 1;

// The two's complement of the byte sum (the type byte is not part of it).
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
std::string packetHeader(std::uint8_t type, std::string_view subtype, bool hasData);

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
    std::uint32_t sum_ = 0;
    Packet packet_;
};

}  // namespace qm::link
