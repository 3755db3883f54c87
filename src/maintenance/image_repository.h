#pragma once
// The image repository: a folder of flash images (*.fls, *.G1S) with an index
// of what each image holds. Recording an image writes its ImageInfo into the
// index "IMAGEINFO.INI" of its folder, marks an image whose content another
// recorded image already has as a clone of it, drops the entries of vanished
// files and rewrites two listings of the whole index, sorted by OS date and
// by BIOS date. Index and listings are each replaced as a whole, never left
// half-written.

#include <stdexcept>
#include <string>
#include <string_view>

namespace qm::maintenance {

inline constexpr std::string_view IndexFileName = "IMAGEINFO.INI";
inline constexpr std::string_view OsDateListingName = "IMAGEINFO_SORT_OSDATE.INI";
inline constexpr std::string_view BiosDateListingName = "IMAGEINFO_SORT_BIOSDATE.INI";

// A file name the index cannot hold as a section of its own.
class RepositoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for file names that read back from the index as themselves.
bool isRecordableImageName(std::string_view name);

// Records imagePath with its ImageInfo (KEY=VALUE lines, each ended by CR LF)
// in the index of its folder and rewrites both listings. With scan set,
// unknownImages receives folder + name + CR LF for every *.fls and *.G1S file
// of the folder (any letter case) that the index does not know; it is empty
// otherwise. The index is read once and written at most once. Write failures
// raise support::IniWriteError; an image name the index cannot hold raises
// RepositoryError.
void SaveImageInfo(const std::string& imagePath, std::string_view imageInfo, bool scan,
                   std::string& unknownImages);

}  // namespace qm::maintenance
