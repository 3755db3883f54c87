/*
 * Encodes and decodes the link's packet framing. buildPacket lays out a header, an optional
 * 4-digit size with data, and a two-digit checksum, and PacketReader takes the same layout apart
 * one byte at a time. Both use ChecksumSum over every byte after the type byte and before the
 * checksum. Both also use the Commands table, which decides which packets are answered and which
 * are trailed by a NUL. Data blocks and command field blocks are hexadecimal fields written by
 * hexDigits and read with tryReadHex, with block bytes passing through escapeData and
 * unescapeData.
 */
#include "link/packet.h"

#include "support/numbers.h"

namespace qm::link {

// Linear scan of the Commands table; the first row whose subtype matches wins.
const CommandKind* commandKind(std::string_view subtype)
{
    for (const auto& kind : Commands)
        if (kind.subtype == subtype) return &kind;
    return nullptr;
}

// A subtype with no row counts as answered, so only rows marked false ("73", ExBiosStartup,
// ExReboot) go unanswered.
bool isAnswered(std::string_view subtype)
{
    const CommandKind* kind = commandKind(subtype);
    return !kind || kind->answered;
}

// Only command packets are looked up, so a data block that carries the Upload subtype is not
// followed by a NUL.
bool followedByNul(std::uint8_t type, std::string_view subtype)
{
    const CommandKind* kind = type == ptCommand ? commandKind(subtype) : nullptr;
    return kind && kind->nulAfter;
}

// Example: the bytes "000" sum to 0x90 and give 0x70. An empty range gives 0, since 0x100
// truncates to a zero byte.
std::uint8_t checksumOf(const std::uint8_t* bytes, std::size_t count)
{
    ChecksumSum sum;
    sum.add(bytes, count);
    return sum.value();
}

std::uint8_t checksumOf(std::string_view text)
{
    return checksumOf(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// When hexText returns more characters than digits, only the last digits characters are kept, so a
// field never grows past its width.
std::string hexDigits(std::uint32_t value, int digits)
{
    std::string s = support::hexText(value, digits);
    return s.size() > static_cast<std::size_t>(digits) ? s.substr(s.size() - static_cast<std::size_t>(digits)) : s;
}

// Digits accumulate most significant first, so "1F" gives 1 * 16 + 15 = 31, and more than eight
// digits wrap modulo 2^32. On failure, value is left as it was.
bool tryReadHex(std::string_view digits, std::uint32_t& value)
{
    if (digits.empty()) return false;
    std::uint32_t v = 0;
    for (const char c : digits) {
        const int d = support::hexDigitValue(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

// Reserves twice count, the worst case where every byte needs escaping. Example: 0x05 becomes 5C
// 25, 0x5C becomes 5C 5C, and other bytes pass unchanged.
Bytes escapeData(const std::uint8_t* bytes, std::size_t count)
{
    Bytes out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b < 0x20) {
            out.push_back(0x5C);
            out.push_back(static_cast<std::uint8_t>(b + 0x20));
        } else if (b == 0x5C) {
            out.push_back(0x5C);
            out.push_back(0x5C);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

Bytes unescapeData(const std::uint8_t* bytes, std::size_t count)
{
    Bytes out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The i + 1 < count check keeps a lone final 0x5C from reading past the end. A doubled
        // 0x5C restores the backslash, and any other escaped byte loses 0x20, so 5C 25 gives 0x05.
        if (bytes[i] == 0x5C && i + 1 < count) {
            const std::uint8_t c = bytes[++i];
            out.push_back(c == 0x5C ? c : static_cast<std::uint8_t>(c - 0x20));
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

// The type is one raw byte, followed by the two subtype characters and then '1' or '0' for whether
// a size and data follow.
std::string packetHeader(std::uint8_t type, std::string_view subtype, bool hasData)
{
    std::string h(1, static_cast<char>(type));
    h += subtype;
    h += hasData ? '1' : '0';
    return h;
}

// The caller passes data already escaped where escaping applies; the size field counts those bytes
// as given.
Bytes buildPacket(std::uint8_t type, std::string_view subtype, const std::uint8_t* data, std::size_t count,
                  bool appendNul)
{
    std::string text = packetHeader(type, subtype, count > 0);
    if (count > 0) text += hexDigits(static_cast<std::uint32_t>(count), 4);
    Bytes out(text.begin(), text.end());
    if (count > 0) out.insert(out.end(), data, data + count);
    // The checksum skips the type byte at index 0 and covers the subtype, the flag, the size
    // digits and the data. Example: an acknowledgement 06 "000" sums to 0x90 and ends in "70".
    const std::string sum = hexDigits(checksumOf(out.data() + 1, out.size() - 1), 2);
    out.insert(out.end(), sum.begin(), sum.end());
    if (appendNul) out.push_back(0x00);
    return out;
}

Bytes blockPart(std::uint32_t total, std::uint32_t number, const std::uint8_t* bytes, std::size_t count)
{
    // The eight number characters stay unescaped hexadecimal; only the payload after them is
    // escaped.
    const std::string numbers = hexDigits(total, 4) + hexDigits(number, 4);
    const Bytes escaped = escapeData(bytes, count);
    Bytes part;
    part.reserve(numbers.size() + escaped.size());
    part.assign(numbers.begin(), numbers.end());
    part.insert(part.end(), escaped.begin(), escaped.end());
    return part;
}

std::optional<DataBlock> readBlock(const Bytes& part)
{
    if (part.size() < BlockNumbersSize) return std::nullopt;
    const std::string_view numbers(reinterpret_cast<const char*>(part.data()), BlockNumbersSize);
    DataBlock block;
    if (!tryReadHex(numbers.substr(0, 4), block.total) || !tryReadHex(numbers.substr(4, 4), block.number))
        return std::nullopt;
    // Everything after the eight number characters is unescaped as payload, which may be empty.
    block.bytes = unescapeData(part.data() + BlockNumbersSize, part.size() - BlockNumbersSize);
    return block;
}

std::string commandFieldBlock(std::uint32_t overwriteMode, std::uint32_t dataType, std::uint32_t fileSize,
                              const std::array<std::string, 6>& strings)
{
    // Twelve characters of fixed fields come first: two for overwrite mode, two for data type and
    // eight for file size. Then come six two-digit lengths, all ahead of the strings, which follow
    // in the same order.
    std::string block = hexDigits(overwriteMode, 2) + hexDigits(dataType, 2) + hexDigits(fileSize, 8);
    std::string tail;
    for (const auto& s : strings) {
        block += hexDigits(static_cast<std::uint32_t>(s.size()), 2);
        tail += s;
    }
    return block + tail;
}

std::string nakErrorText(std::string_view code)
{
    if (code == sub::NakDefault) return "default";
    if (code == sub::NakResend) return "Resend request";
    if (code == sub::NakOverwriteQuestion) return "Overwrite request if Vle exists";
    if (code == sub::NakNoOverwrite) return "\x93No\x94-response to an overwrite request";
    if (code == sub::NakNotPossible) return "Overwrite impossible/requested file does not exist";
    if (code == sub::NakMemoryFull) return "Memory is full";
    return "Unknown errorcode";
}

// The sixteen fields tile the record from offset 0 to 148 + 16 = 164, which is DeviceInfoSize,
// with no gaps.
const std::array<DeviceInfoField, 16> DeviceInfoFields = {{
    {"HardwareIdentifier: ", 0, 8},
    {"ProcessorIdentifier: ", 8, 16},
    {"PreprogrammedROMcapacity: ", 24, 8},
    {"FlashROMcapacity: ", 32, 8},
    {"RAMcapacity: ", 40, 8},
    {"PreprogrammedROMversion: ", 48, 16},
    {"Bootcodeversion: ", 64, 16},
    {"Bootcodeoffset: ", 80, 8},
    {"Bootcodesize: ", 88, 8},
    {"OScodeversion: ", 96, 16},
    {"OScodeoffset: ", 112, 8},
    {"OScodesize: ", 120, 8},
    {"Protocolversion: ", 128, 4},
    {"ProductID1: ", 132, 8},
    {"ProductID2: ", 140, 8},
    {"NamesetbyuserinSYSTEM: ", 148, 16},
}};

// record must hold at least field.offset + field.size bytes. The text stops at the first 0x00 or
// 0xFF, so an unset field reads as empty.
std::string deviceInfoFieldText(const std::uint8_t* record, const DeviceInfoField& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size; ++i) {
        const std::uint8_t b = record[field.offset + i];
        if (b == 0x00 || b == 0xFF) break;
        out += static_cast<char>(b);
    }
    return out;
}

void PacketReader::reset()
{
    stage_ = Stage::Header;
    chars_.clear();
    have_ = 0;
    dataSize_ = 0;
    sum_ = ChecksumSum{};
    packet_ = Packet{};
}

std::optional<Packet> PacketReader::finish()
{
    // The packet is moved out before reset clears packet_, so the reader is already waiting for
    // the next header when the packet is returned.
    Packet done = std::move(packet_);
    reset();
    return done;
}

// Moves through Header, then Size and Data when present, then Checksum, then Nul when needed. A
// packet is returned only on its last byte, after which the reader is back in Header.
std::optional<Packet> PacketReader::push(std::uint8_t byte)
{
    const char c = static_cast<char>(byte);
    switch (stage_) {
    case Stage::Header:
        // The type byte is kept but not summed; the next three bytes, the subtype and the data
        // flag, feed the checksum.
        if (have_ == 0) {
            packet_.type = byte;
        } else {
            chars_ += c;
            sum_.add(byte);
        }
        if (++have_ < 4) return std::nullopt;
        packet_.subtype = chars_.substr(0, 2);
        packet_.extended = chars_[2] == '1';
        chars_.clear();
        have_ = 0;
        // Without the '1' flag there is no size field, so the next byte is already the first
        // checksum character.
        stage_ = packet_.extended ? Stage::Size : Stage::Checksum;
        return std::nullopt;
    case Stage::Size: {
        chars_ += c;
        sum_.add(byte);
        if (chars_.size() < 4) return std::nullopt;
        std::uint32_t size = 0;
        // An unreadable size leaves size at 0, so no data is collected and the next byte is taken
        // as checksum.
        tryReadHex(chars_, size);
        dataSize_ = size;
        chars_.clear();
        stage_ = dataSize_ > 0 ? Stage::Data : Stage::Checksum;
        return std::nullopt;
    }
    case Stage::Data:
        // Data is kept as it travelled, escape bytes included, and collection stops at exactly the
        // announced count.
        packet_.data.push_back(byte);
        sum_.add(byte);
        if (packet_.data.size() == dataSize_) stage_ = Stage::Checksum;
        return std::nullopt;
    case Stage::Checksum: {
        chars_ += c;
        // The checksum characters themselves are not added to the sum.
        if (chars_.size() < 2) return std::nullopt;
        std::uint32_t value = 0;
        const bool readable = tryReadHex(chars_, value);
        packet_.checksum = static_cast<std::uint8_t>(value);
        // An unreadable pair marks the packet bad even when its value would match.
        packet_.checksumOk = readable && packet_.checksum == sum_.value();
        chars_.clear();
        if (followedByNul(packet_.type, packet_.subtype)) {
            stage_ = Stage::Nul;
            return std::nullopt;
        }
        return finish();
    }
    case Stage::Nul:
        // Whatever this byte is, the packet ends here; trailingNul only records whether it was
        // 0x00.
        packet_.trailingNul = byte == 0x00;
        return finish();
    }
    // No stage reaches this; it gives the function a return after the switch.
    return std::nullopt;
}

}  // namespace qm::link
