#pragma once
// An output of a patch command, replaced as a whole (see support's
// ReplacingFile); where the folder takes no new file it is written in place.
// Failures raise PatchError.

#include <string>
#include <string_view>

#include "support/replace_file.h"

namespace qm::patch {

class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    void write(std::string_view bytes);
    void commit();

private:
    support::ReplacingFile file_;
};

}  // namespace qm::patch
