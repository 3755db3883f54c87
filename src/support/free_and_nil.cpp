/*
 * Keeps the process-wide state that FreeAndNil3 updates while releasing an object, and turns it
 * into one line of the destruction-error log when a release fails. Each line holds a timestamp, a
 * fixed zero field, the stage as two hex digits and the class name, in a file under UD.
 */
#include "support/free_and_nil.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/appenv.h"
#include "support/clock.h"
#include "support/numbers.h"
#include "support/text.h"

namespace qm::support {

DestructionLogState& destructionLogState()
{
    static DestructionLogState state;
    return state;
}

std::string demangledTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, the raw type name is used.
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void writeDestructionErrorLine()
{
    try {
        DestructionLogState& st = destructionLogState();
        // The count is checked before it grows, so at most 1001 lines are written per process.
        if (st.linesWritten > 1000) return;
        // The log must not create the environment while it is being released.
        const std::string ud = AppEnvExists() ? AppEnv().PGetValue("UD") : std::string();
        if (IsBlank(ud)) return;
        const bool first = st.linesWritten == 0;
        ++st.linesWritten;
        const std::string path = ud + "FreeAndNil3_ErrorLog.TXT";
        std::error_code ec;
        // The first line of a process empties any old log; later lines append, or start a new file
        // if it has gone.
        const bool append = !first && std::filesystem::exists(path, ec);
        std::FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
        if (!f) return;
        const std::string line = formatDateTime("dd.mm.yyyy hh:nn:ss.zzz", systemClock().now())
                                 + " 00000000 " + hexText(static_cast<unsigned>(st.stage), 2)
                                 + " " + st.className + "\r\n";
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    } catch (...) {
        // The log is a courtesy; nothing here may fail the caller.
    }
}

}  // namespace qm::support
