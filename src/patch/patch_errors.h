#pragma once
// Faults that end a patch run at once (as opposed to script errors, which end
// it after the current line): no target, a number that does not convert, and
// file work that fails. The message is what the user sees.

#include <stdexcept>
#include <string>

namespace qm::patch {

class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qm::patch
