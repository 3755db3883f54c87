/*
 * Runs the wrapped script with a new TPatcher made for this call alone and drops Run's true or
 * false result.
 */
#include "patch/fx9860g_file.h"

#include "patch/patcher.h"

namespace qm::patch {

void TFX9860GFile::RunScript()
{
    TPatcher patcher;
    patcher.Run(scriptFile_);
}

}  // namespace qm::patch
