#pragma once
// Words of the form NAME=VALUE on any command line are start parameters of the
// application environment, as on the window's command line; the rest is for the
// subcommand. Words after "--" always belong to the subcommand.

#include <string>
#include <vector>

namespace qm::cli {

struct SplitCommandLine {
    std::vector<std::string> startWords;
    std::vector<std::string> commandWords;  // begins with the program name
    std::vector<std::string> ignoredWords;  // "/NAME" switches meant for the window
};

// NAME is one or more letters, digits and underscores before the first "=".
bool isStartWord(const std::string& word);
// "/NAME" or "/NAME=VALUE": skipped on the window's command line, and here too,
// unless such a file or folder exists (an absolute path like /tmp is kept).
bool isIgnoredWord(const std::string& word);
SplitCommandLine splitCommandLine(int argc, const char* const* argv);

}  // namespace qm::cli
