#pragma once
// How a signal ends the program. SIGTERM and SIGHUP kill the registered tool
// process groups, remove the paths registered here and then end the process by the signal's default action.
// The first SIGINT only asks the running operation to cancel (AbortState = 1);
// a second one ends the program like SIGTERM, so that Ctrl-C twice ends even
// a wait that does not look at AbortState.
//
// The handler allocates nothing and calls only async-signal-safe functions:
// the list lives in fixed static storage.

#include <cstddef>
#include <string>

namespace qm::cli {

inline constexpr int MaxCleanupPaths = 8;
inline constexpr std::size_t MaxCleanupPathLength = 1024;  // with the final NUL

// Remembers an absolute path to remove should a signal end the program: a
// file, or a folder with everything in it (a few levels deep; links are
// removed, never followed). Returns the handle for unregisterCleanup, or -1
// when the list is full or the path relative or too long.
int registerCleanup(const std::string& path);
// Forgets a registration; -1 is ignored.
void unregisterCleanup(int handle);
// Removes every registered path now, exactly as the handler does.
void removeRegisteredPaths() noexcept;

inline constexpr int MaxToolGroups = 4;
// A process group (an external tool and what it started) that a signal
// ending the program kills first; running false forgets it again.
void registerToolGroup(int processGroup, bool running);

// Takes SIGINT, SIGTERM and SIGHUP, except those ignored when the program
// started (as under nohup, or in the background of a shell without job control).
void installSignalHandlers();

}  // namespace qm::cli
