/*
 * Writes timestamped lines to a log file named after the program's base name. The file is opened
 * and closed on every write, and nothing is written unless Enabled is set. A blank FileName is
 * filled in on the first enabled write. The first write of an object truncates the file and later
 * ones append.
 */
#include "support/mini_logger.h"

#include <cstdio>

#include "support/text.h"

namespace qm::support {

TMiniLogger::TMiniLogger(std::string programFileName, std::string programFolder, const Clock& clock)
    : baseName_(ProgramBaseName(programFileName)), programFolder_(std::move(programFolder)), clock_(clock)
{
}

void TMiniLogger::Write(std::string_view text)
{
    if (!Enabled) return;
    if (IsBlank(FileName)) {
        FileName = baseName_ + ".LOG";
        // With InProgramDir the name goes into the folder given to the constructor, which is
        // created first; a failure to create it is not checked here.
        if (InProgramDir) {
            ensureFolder(programFolder_);
            FileName = programFolder_ + "/" + FileName;
        }
    }
    std::FILE* f = nullptr;
    if (FirstWrite) {
        f = std::fopen(FileName.c_str(), "wb");
        FirstWrite = false;
    } else {
        f = std::fopen(FileName.c_str(), "ab");
        // If appending cannot open the file, it is created anew instead.
        if (!f) f = std::fopen(FileName.c_str(), "wb");
    }
    if (!f) return;
    const std::string line = baseName_ + " " + formatDateTime("dd.mm.yyyy hh:nn:ss", clock_.now()) + " "
                             + std::string(text) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

}  // namespace qm::support
