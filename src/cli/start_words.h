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
};

// NAME is one or more letters, digits and underscores before the first "=".
bool isStartWord(const std::string& word);
SplitCommandLine splitCommandLine(int argc, const char* const* argv);

}  // namespace qm::cli
