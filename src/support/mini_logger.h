#pragma once
// The small log file of a recovery or Upload'n'Run run. Each line is written
// and the file closed at once, so the file is complete if the program stops.
// Any failure to write is silent: logging never fails an operation.

#include <string>
#include <string_view>

#include "support/clock.h"
#include "support/platform.h"

namespace qm::support {

class TMiniLogger {
public:
    explicit TMiniLogger(std::string programFileName = std::string(ProgramFileName),
                         std::string programFolder = perUserFolder(),
                         const Clock& clock = systemClock());

    bool FirstWrite = true;
    bool Enabled = false;
    std::string FileName;
    bool InProgramDir = false;

    void Write(std::string_view text);

private:
    std::string baseName_;
    std::string programFolder_;
    const Clock& clock_;
};

}  // namespace qm::support
