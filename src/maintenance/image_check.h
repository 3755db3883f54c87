#pragma once
// The flash image check. A flash image is a one-to-one copy of the
// calculator's flash (file offset X is flash address 0xA0000000 + X, numbers
// big-endian). The check reads the identification fields of the boot code
// ("BIOS") and of the OS, decides which of four OS layouts the image has,
// recomputes the OS checksum and compares it with the stored one; it never
// talks to the calculator. On request it records the image in the repository
// index of its folder and checks the folder's images not recorded yet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "maintenance/operation_flags.h"
#include "support/mini_logger.h"

namespace qm::maintenance {

// Fields at fixed offsets, whatever the layout.
inline constexpr std::uint32_t TypeInfo1Offset = 0x000300;
inline constexpr std::uint32_t TypeInfo2Offset = 0x000304;
inline constexpr std::uint32_t BiosDateOffset = 0x00FFB0;
inline constexpr std::uint32_t CalcIdOffset = 0x00FFD0;
inline constexpr std::uint32_t BiosChecksumOffset = 0x00FFFC;
inline constexpr std::uint32_t OsMarkerOffset = 0x010000;
inline constexpr std::uint32_t OsVersionOffset = 0x010020;
inline constexpr std::uint32_t SyscallAddressOffset = 0x01007C;
inline constexpr std::size_t DateSize = 14;  // "2005.0623.1652"
inline constexpr std::size_t CalcIdSize = 8;
inline constexpr std::size_t OsVersionSize = 10;  // "02.01.0000"
inline constexpr std::string_view OsMarker = "CASIOWIN";
// The OS checksum runs from the OS marker up to OS end - 8; the OS date lies
// at OS end - 0x20, inside the sum, the stored checksum at OS end - 8.
inline constexpr std::uint32_t ChecksumStart = OsMarkerOffset;
inline constexpr std::uint32_t OsDateBeforeEnd = 0x20;
inline constexpr std::uint32_t OsChecksumBeforeEnd = 8;

// Boot codes we know, searched in this order; the first row whose date
// matches decides, and only when its checksum matches too.
struct KnownBios {
    std::string_view date;
    std::uint32_t checksum;
    std::int32_t type;
};
inline constexpr std::array<KnownBios, 11> KnownBiosTable{{
    {"2005.0623.1652", 0x0060DD16, 0},
    {"2006.0516.0942", 0x0060DD19, 0},
    {"2005.0511.1748", 0x0062DAEC, 4},
    {"2007.0206.1914", 0x0060BE46, 1},
    {"2007.1122.1619", 0x005E8147, 3},
    {"2007.1211.1553", 0x005E8143, 3},
    {"2009.0203.1852", 0x006B2CE3, 2},
    {"2009.0204.0855", 0x006B2CE6, 2},
    {"2009.0203.1910", 0x006B2CDE, 2},
    {"2009.0327.1515", 0x006902BC, 5},
    {"2011.0525.1010", 0x0058A781, 7},
}};
inline constexpr std::int32_t UnknownBiosType = -1;
inline constexpr std::int32_t BiosType7400GII = 5;

// The text of a BIOS type; the low 16 bits select it, anything else is "".
std::string_view BiosTypeName(std::int32_t biosType);
// Index of the first row whose date equals biosDate, or -1.
int knownBiosRow(std::string_view biosDate);
// The row's type when the first matching row's checksum agrees, else -1.
std::int32_t biosTypeOf(std::string_view biosDate, std::uint32_t biosChecksum);

enum ImageLayout : int { LayoutOS1 = 0, LayoutOS2 = 1, LayoutOS102 = 2, Layout7400GII = 3 };
// Chosen from the 10-character OS version and the BIOS type; none for a
// version no layout knows.
std::optional<ImageLayout> imageLayoutFor(std::string_view osVersion, std::int32_t biosType);

// Where the size-dependent parts of one layout lie.
struct LayoutGeometry {
    std::uint32_t osEnd;
    std::uint32_t minimumSize;
    std::uint32_t backupAreaOffset;
    std::int32_t backupAreaBlocks;
    std::uint32_t progressMaximum;
    bool sumSkipsBackupArea;  // the OS 1 layout leaves its backup area out of the sum
};

struct ImageGeometry {
    std::uint32_t blockSize;
    std::uint32_t minimumImageSize;
    std::array<LayoutGeometry, 4> layouts;

    const LayoutGeometry& of(ImageLayout layout) const { return layouts[static_cast<std::size_t>(layout)]; }
    std::uint32_t backupAreaEnd(ImageLayout layout) const;

    // The real calculators' flash.
    static ImageGeometry standard();
    // Every size-dependent figure divided by 2^shift (shift at most 4), the
    // fixed fields left where they are: small images for fuzzing with the
    // same rules. Larger shifts raise std::invalid_argument.
    static ImageGeometry scaledDown(unsigned shift);
};

enum CheckResult : std::uint8_t {
    CheckOK = 0,
    CheckOsVersionError = 1,
    CheckUnknownError = 2,
    CheckFileSizeError = 3,
    CheckChecksumError = 4,
    CheckCasiowinError = 5,
    CheckFileDoesNotExist = 6,
    CheckFileResetError = 7,
    CheckFileSeekError = 8,
    CheckException = 9,
};
std::string_view CheckResultText(int result);

// The OS checksum's arithmetic: each byte added as 0..255, wrapping at 2^32.
std::uint32_t addBytes(std::uint32_t sum, const std::uint8_t* data, std::size_t count);

// Checks the image FileName and returns a CheckResult. InfoText receives an
// error text, if any, followed by the ImageInfo lines (KEY=VALUE CR LF, only
// as far as the check got). The two backup-area outputs may be null.
// CheckRepository marks an interactive run: progress, the version and the
// verdict go to the status window, and with UpdateRepository the folder's
// images not yet in the index are checked and recorded too. UpdateRepository
// records the image in the index of its folder once its checksum has been
// compared. Errors of the repository step are raised to the caller.
std::uint8_t FXCheckImage(const std::string& FileName, OperationFlags Flags, std::uint32_t* BackupAreaOffset,
                          std::int32_t* BackupAreaBlocks, std::int32_t& ImageBiosType, std::string& InfoText,
                          support::TMiniLogger* Logger, bool CheckRepository, bool UpdateRepository);

// FXCheckImage for C++ callers: the outputs come back as fields, and what
// else it takes is named.
struct CheckedImage {
    std::uint8_t result = CheckUnknownError;  // a CheckResult
    std::string info;                         // InfoText
    std::int32_t biosType = UnknownBiosType;
    std::uint32_t backupAreaOffset = 0;
    std::int32_t backupAreaBlocks = 0;
};
struct ImageCheckOptions {
    bool checkRepository = false;  // an interactive run
    bool updateRepository = false;
    support::TMiniLogger* logger = nullptr;
};
CheckedImage checkImage(const std::string& path, OperationFlags flags, const ImageCheckOptions& options = {});

// The same check on another geometry.
std::uint8_t checkImageWith(const ImageGeometry& geometry, const std::string& FileName, OperationFlags Flags,
                            std::uint32_t* BackupAreaOffset, std::int32_t* BackupAreaBlocks,
                            std::int32_t& ImageBiosType, std::string& InfoText, support::TMiniLogger* Logger,
                            bool CheckRepository, bool UpdateRepository);

}  // namespace qm::maintenance
