#pragma once
// An output written under a temporary name beside its final one and renamed
// over it by commit(), so that a failed write never leaves a partial file and
// never removes what stood at the name before. A read-only output is kept; an
// existing one keeps its permissions, and a symbolic link is written through.
// Where the folder takes no new files, the output is written in place.

#include <string>
#include <string_view>

namespace qm::patch {

class OutputFile {
public:
    explicit OutputFile(std::string path);  // PatchError when it cannot be written
    ~OutputFile();                          // a file never committed is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    [[noreturn]] void fail(int error);

    std::string path_;       // the name as given, for messages
    std::string finalPath_;  // where the bytes go: a link's target
    std::string temporary_;  // empty when writing in place
    int fd_ = -1;
};

// True for a regular file (not a folder, device or pipe, which would hang a
// reader or take a writer's bytes).
bool isRegularFile(const std::string& path);
// Both names lead to one existing file (links and different spellings included).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace qm::patch
