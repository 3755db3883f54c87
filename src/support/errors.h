#pragma once
// Errors of the support library. The message is the text the user sees, so it
// is always one of the fixed texts ("BASE_00.<class>.<method>: <detail>") or the
// framework's own text for a failed configuration write.

#include <stdexcept>
#include <string>

namespace qm::support {

class SupportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write to an INI file failed; the text names the file.
class IniWriteError : public SupportError {
public:
    explicit IniWriteError(const std::string& fileName)
        : SupportError("In " + fileName + " kann nicht geschrieben werden") {}
};

}  // namespace qm::support
