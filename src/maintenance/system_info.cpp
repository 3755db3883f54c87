/*
 * Turns the recovery loader's escaped answer into a SystemInfo and runs the checks made before any
 * flash is written. decodeSystemInfo unescapes the packet data, copies at most SystemInfoSize
 * bytes into a zeroed record and reads big-endian fields at fixed offsets. The other functions
 * each take a decoded SystemInfo, an image's info text or the image path and give a verdict, a
 * message or a line of text. They share no state, and only the ID check opens a file.
 */
#include "maintenance/system_info.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <charconv>
#include <fcntl.h>

#include "link/packet.h"
#include "maintenance/image_check.h"
#include "support/files.h"

namespace qm::maintenance {
namespace {

std::uint16_t bigEndian16(const std::uint8_t* p)
{
    // The bytes 0x01 0x02 give 0x0102.
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    // Each byte is widened to 32 bits before shifting, so a top byte of 0x80 or more cannot
    // overflow a signed int.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string entry(std::string_view name, std::uint32_t value)
{
    return std::string(name) + ": " + link::hexDigits(value, 8) + "\r\n";
}

constexpr std::uint32_t Pvr7305 = 0x10300B00;
constexpr std::uint32_t Prr7305 = 0x00002C00;

// A decimal field of digits only; -1 for anything else.
int decimalField(std::string_view field)
{
    // Parsing into an unsigned value rejects a leading sign, and the end check rejects trailing
    // text: "02" gives 2, while "02a" and "-1" give -1.
    unsigned value = 0;
    const char* end = field.data() + field.size();
    const auto [at, ec] = std::from_chars(field.data(), end, value);
    // Above 0x7FFFFFFF the cast to int would turn negative, so such values count as invalid.
    if (field.empty() || ec != std::errc{} || at != end || value > 0x7FFFFFFF) return -1;
    return static_cast<int>(value);
}

std::string_view infoValue(std::string_view info, std::string_view key)
{
    // Lines end at CR or LF. A CR LF pair leaves an empty line between them, which never matches.
    // The first matching line wins, and an absent key gives an empty view.
    while (!info.empty()) {
        const std::size_t eol = info.find_first_of("\r\n");
        const std::string_view line = info.substr(0, eol);
        // The size test keeps line[key.size()] in range, and the '=' test stops a longer key such
        // as "OSVERSIONX" from matching.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
            return line.substr(key.size() + 1);
        if (eol == std::string_view::npos) break;
        info.remove_prefix(eol + 1);
    }
    return {};
}

}  // namespace

DecodedSystemInfo decodeSystemInfo(const std::uint8_t* data, std::size_t count)
{
    const link::Bytes plain = link::unescapeData(data, count);
    // A short answer leaves the unread fields zero.
    std::array<std::uint8_t, SystemInfoSize> record{};
    // An over-long answer is cut to the record: its tail is not ours to keep.
    std::copy_n(plain.begin(), std::min(plain.size(), record.size()), record.begin());
    DecodedSystemInfo decoded;
    // This is the size before cutting, so complete() reports an answer shorter than the record,
    // while a longer one still counts as complete.
    decoded.decodedSize = plain.size();
    SystemInfo& info = decoded.info;
    info.InvokedBy = bigEndian16(&record[0]);
    info.BiosType = bigEndian16(&record[2]);
    std::copy_n(record.begin() + 16, info.CalcId.size(), info.CalcId.begin());
    info.FlashDevice = bigEndian32(&record[28]);
    info.FlashManufacturer = bigEndian32(&record[32]);
    info.ProcessorVersion = bigEndian32(&record[36]);
    info.ProductRegister = bigEndian32(&record[40]);
    return decoded;
}

std::string_view invokerText(std::uint16_t invokedBy)
{
    static constexpr std::string_view texts[] = {
        "invoked by BIOS",           "invoked by fx-9860 OS",
        "invoked by fx-9750GII OS",  "invoked by fx-7400GII OS",
        "invoked by fx-9750GII OS (FRANCE)",
    };
    // An index past the table, such as 5, gets the fallback text.
    return invokedBy < std::size(texts) ? texts[invokedBy] : "invoked by unknown system";
}

std::string_view biosLineText(std::uint16_t biosType)
{
    static constexpr std::string_view texts[] = {
        "BIOS: G",      "BIOS: slim",    "BIOS: 9860GII/9750GII", "BIOS: AU",
        "BIOS: G (old)", "BIOS: 7400GII", "BIOS: CG20",            "BIOS: GII-2",
    };
    return biosType < std::size(texts) ? texts[biosType] : "BIOS: unknown";
}

std::string invokerAndBiosLines(const SystemInfo& info)
{
    return std::string(invokerText(info.InvokedBy)) + "\r\n" + std::string(biosLineText(info.BiosType)) + "\r\n";
}

std::string unknownHardware(const SystemInfo& info)
{
    std::string list;
    // Each of the listed devices has one accepted manufacturer, and only a different manufacturer
    // is listed. Any other device is listed by itself, without its manufacturer.
    switch (info.FlashDevice) {
    case 0x007E0A00:
    case 0x00000049:
        if (info.FlashManufacturer != 0x00000001) list += entry("Flash manufacturer", info.FlashManufacturer);
        break;
    case 0x000000A8:
        if (info.FlashManufacturer != 0x000000C2) list += entry("Flash manufacturer", info.FlashManufacturer);
        break;
    default: list += entry("Flash device", info.FlashDevice); break;
    }
    // Zero is not listed, so registers left zero by a short answer do not count as unknown.
    if (info.ProcessorVersion != Pvr7305 && info.ProcessorVersion != 0)
        list += entry("Processor version", info.ProcessorVersion);
    if (info.ProductRegister != Prr7305 && info.ProductRegister != 0) list += entry("Product", info.ProductRegister);
    return list;
}

bool has7305Processor(const SystemInfo& info)
{
    return info.ProcessorVersion == Pvr7305 && info.ProductRegister == Prr7305;
}

std::optional<support::ChannelKind> requiredChannel(std::uint16_t biosType)
{
    switch (biosType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7: return support::ckUsb;
    case 5:
    case 6: return support::ckSerial;
    default: return std::nullopt;
    }
}

bool cableFits(std::uint16_t biosType, int channelKind)
{
    const auto required = requiredChannel(biosType);
    // A boot code with no required channel fits no cable.
    return required && *required == channelKind;
}

bool calcIdMatches(const std::array<std::uint8_t, 8>& imageId, const std::array<std::uint8_t, 8>& calcId)
{
    for (std::size_t i = 0; i < imageId.size(); ++i)
        if (imageId[i] != 0xFF && imageId[i] != calcId[i]) return false;
    return true;
}

std::array<std::uint8_t, 8> readImageCalcId(const std::string& imagePath)
{
    const support::UniqueFd fd = support::openRegularFile(imagePath, O_RDONLY);
    if (!fd.valid()) throw ImageFileError("Cannot open " + imagePath + ": " + std::strerror(errno));
    std::array<std::uint8_t, 8> id{};
    std::size_t done = 0;
    // A nonzero rc is an errno value, which is why it goes to strerror.
    if (const int rc = support::readAt(fd.get(), id.data(), id.size(), CalcIdOffset, done); rc != 0)
        throw ImageFileError("Cannot read " + imagePath + ": " + std::strerror(rc));
    // A short file has no ID: guessing one would let any image through.
    if (done != id.size()) throw ImageFileError(imagePath + " is too short to hold a calculator ID");
    return id;
}

bool calcIdFits(const std::string& imagePath, OperationFlags flags, const SystemInfo& info)
{
    // The image is not opened with FlagIgnoreID, so a missing image cannot throw here.
    if (flags & FlagIgnoreID) return true;
    return calcIdMatches(readImageCalcId(imagePath), info.CalcId);
}

OsVersionNumbers osVersionNumbers(std::string_view imageInfo)
{
    const std::string_view version = infoValue(imageInfo, "OSVERSION");
    const std::size_t first = version.find('.');
    OsVersionNumbers numbers;
    // For "02.02.0000" major parses "02" to 2, and minor parses "02" from "02.0000" to 2. Without
    // OSVERSION both stay -1, and "2" alone gives major 2 with minor -1.
    numbers.major = decimalField(version.substr(0, first));
    if (first != std::string_view::npos) {
        const std::string_view rest = version.substr(first + 1);
        numbers.minor = decimalField(rest.substr(0, rest.find('.')));
    }
    return numbers;
}

bool is7305Image(std::string_view imageInfo)
{
    const OsVersionNumbers v = osVersionNumbers(imageInfo);
    // A minor of -1 (missing or invalid) never counts as a 7305 image.
    return v.major == 2 && v.minor > 1;
}

std::optional<std::string> imageProcessorMismatch(const SystemInfo& info, std::string_view imageInfo)
{
    const bool image7305 = is7305Image(imageInfo);
    // The check runs both ways: a 7305 processor needs a 7305 image, and any other processor needs
    // a non-7305 image.
    if (has7305Processor(info) && !image7305) return "trying to write a non-7305-image to a 7305-MPU!";
    if (!has7305Processor(info) && image7305) return "trying to write a 7305-image to a non-7305-MPU!";
    return std::nullopt;
}

}  // namespace qm::maintenance
