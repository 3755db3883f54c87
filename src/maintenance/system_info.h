#pragma once
// What the recovery loader tells about the calculator it runs on (its answer
// to "76"), and the checks the recovery makes with it before anything is
// written: processor against image, unknown hardware, cable against boot
// code, calculator ID against image. Pure functions, except the ID check,
// which reads the image file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "maintenance/operation_flags.h"
#include "support/channel_kind.h"

namespace qm::maintenance {

// An image file that cannot be read where a check or the programming needs it.
class ImageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t SystemInfoSize = 44;

struct SystemInfo {
    std::uint16_t InvokedBy = 0;
    std::uint16_t BiosType = 0;
    std::array<std::uint8_t, 8> CalcId{};
    std::uint32_t FlashDevice = 0;
    std::uint32_t FlashManufacturer = 0;
    std::uint32_t ProcessorVersion = 0;
    std::uint32_t ProductRegister = 0;
};

// InvokedBy values: the boot code, or one of the OSes (1 to 4).
inline constexpr std::uint16_t InvokedByBios = 0;
inline constexpr std::uint16_t InvokedByLastOs = 4;

struct DecodedSystemInfo {
    SystemInfo info;
    // Bytes the answer decoded to. Only the first SystemInfoSize are read;
    // fewer leave the rest of the record zero.
    std::size_t decodedSize = 0;
    bool complete() const { return decodedSize >= SystemInfoSize; }
};
// The data part of the loader's "761" packet as it travelled (escaped).
DecodedSystemInfo decodeSystemInfo(const std::uint8_t* data, std::size_t count);

std::string_view invokerText(std::uint16_t invokedBy);
std::string_view biosLineText(std::uint16_t biosType);
// The two lines the recovery's explanation text gets once, each with CR LF.
std::string invokerAndBiosLines(const SystemInfo& info);

// Every field of unusual hardware, one "Name: XXXXXXXX" CR LF entry each;
// empty when everything is known.
std::string unknownHardware(const SystemInfo& info);
bool has7305Processor(const SystemInfo& info);

// The cable the boot code's updater talks over; none for a boot code we do
// not know.
std::optional<support::ChannelKind> requiredChannel(std::uint16_t biosType);
bool cableFits(std::uint16_t biosType, int channelKind);

// The image's ID byte 0xFF matches any calculator's byte.
bool calcIdMatches(const std::array<std::uint8_t, 8>& imageId, const std::array<std::uint8_t, 8>& calcId);
// The 8 bytes at 0xFFD0 of the image; ImageFileError when they cannot be read.
std::array<std::uint8_t, 8> readImageCalcId(const std::string& imagePath);
// True with FlagIgnoreID or when the image's ID fits the calculator.
bool calcIdFits(const std::string& imagePath, OperationFlags flags, const SystemInfo& info);

// Major and minor number of the OSVERSION line of an image's info text
// ("02.02.0000" gives 2 and 2); -1 for a field that is not a number or missing.
struct OsVersionNumbers {
    int major = -1;
    int minor = -1;
};
OsVersionNumbers osVersionNumbers(std::string_view imageInfo);
// OS 02.02 and later 02.xx images are built for the 7305 processor.
bool is7305Image(std::string_view imageInfo);
// Why the image must not go onto this calculator; nullopt when it may.
std::optional<std::string> imageProcessorMismatch(const SystemInfo& info, std::string_view imageInfo);

}  // namespace qm::maintenance
