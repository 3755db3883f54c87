#pragma once
// quillmark-cli as a user starts it, with a home, a configuration folder, a
// runtime folder and a registry file of its own, in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/run_program.h"
#include "kit/temp_dir.h"

namespace qm::testkit {

class CliFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::map<std::string, std::string> env;

    void SetUp() override
    {
        std::filesystem::create_directories(dir.path() / "home");
        env = {{"HOME", dir.file("home")},
               {"XDG_CONFIG_HOME", dir.file("config")},
               {"XDG_RUNTIME_DIR", dir.file("home")},
               {"QUILLMARK_REGISTRY", dir.file("registry.ini")},
               {"APPDATA", ""},
               {"quillmark_PARAMETER", ""}};
    }
    ProgramResult run(const std::vector<std::string>& args)
    {
        return runProgram(cliPath(), args, env, dir.path().string());
    }
};

}  // namespace qm::testkit
