#pragma once
// The "Bugfix" command's wrapper: runs one patch script with a variable list
// of its own, reporting into the window's diagnostic log. The outcome is what
// the log shows; the interpreter (and a target it left open) is gone when
// RunScript returns, also by an exception.

#include <string>

namespace qm::patch {

class TFX9860GFile {
public:
    explicit TFX9860GFile(std::string scriptFile) : scriptFile_(std::move(scriptFile)) {}
    void RunScript();

private:
    std::string scriptFile_;
};

}  // namespace qm::patch
