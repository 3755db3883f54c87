#pragma once
// Runs a program of ours as a user would, with its own environment, and
// collects what it printed.

#include <map>
#include <string>
#include <vector>

namespace qm::testkit {

struct ProgramResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// env entries replace or add variables; an empty value removes one.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& workingFolder = {});

// This process's environment with env's changes, as NAME=VALUE lines.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env);

// The quillmark-cli built with the tests (from $QM_CLI).
std::string cliPath();

}  // namespace qm::testkit
