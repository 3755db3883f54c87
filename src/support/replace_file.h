#pragma once
// Replacing a file as a whole: the new contents are written under a temporary
// name beside it, put on disk and renamed over it by commit(), so that a
// failure leaves the old file as it was and no partial one. A symbolic link
// stays a link (the file it names is replaced); an existing file keeps its
// mode (and owner, where we may set it). A read-only file or one that is no
// regular file is refused.

#include <string>
#include <string_view>

#include "support/unique_fd.h"

namespace qm::support {

class ReplacingFile {
public:
    struct Options {
        bool createFolder = false;   // make a missing parent folder
        bool checkAccess = false;    // refuse a file we could not read or write in place
        bool inPlaceFallback = false;  // a folder that takes no new file: write the file itself
    };
    // Raises SupportError "Cannot write <path>: <reason>".
    ReplacingFile(const std::string& path, Options options);
    ~ReplacingFile();  // an uncommitted temporary is removed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    [[noreturn]] void fail(int error) const;
    [[noreturn]] void fail(const std::string& reason) const;

    std::string path_;       // as given, for messages
    std::string target_;     // where the bytes go: a link's file
    std::string folder_;
    std::string temporary_;  // empty when writing in place
    UniqueFd fd_;
};

// Writes a whole file that way; false on any failure, with its reason (the
// text after "Cannot write <path>: ") in *reason when asked for.
bool replaceFile(const std::string& path, std::string_view bytes, ReplacingFile::Options options,
                 std::string* reason = nullptr);

}  // namespace qm::support
