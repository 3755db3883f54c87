#pragma once
// What the program knows about itself and the machine it runs on: the version
// record, the folders it reads and writes, the system's name and version.

#include <string>
#include <string_view>

#include "support/datetime.h"

namespace qm::support {

// The version record compiled into the program.
inline constexpr std::string_view ProductName = "Quillmark";
inline constexpr std::string_view FileVersion = QM_FILE_VERSION;
inline constexpr std::string_view InternalName = "quillmark";
inline constexpr unsigned VersionFileFlags = 0;  // non-zero marks a test build

// Both programs, the window and the command line, derive every file name from
// this one base name.
inline constexpr std::string_view ProgramFileName = "quillmark";

std::string executablePath();   // the running program file
std::string perUserFolder();    // $XDG_CONFIG_HOME/quillmark, default ~/.config/quillmark
std::string homeFolder();       // $HOME, else the password database
std::string runtimeFolder();    // $XDG_RUNTIME_DIR, default /tmp; read each time
std::string currentFolder();
std::string osText();           // "Linux" + " " + kernel major.minor
int osMajorVersion();           // the kernel's major number
std::string hostName();
TDateTime bootTime();           // now minus the time since boot

// Creates a folder and its parents; false when it cannot be made.
bool ensureFolder(const std::string& path);

}  // namespace qm::support
