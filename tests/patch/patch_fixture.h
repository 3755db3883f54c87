#pragma once
// Runs patch scripts in a folder of their own (also the current folder, since
// scripts name some outputs relative to it) and keeps every report line.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch/patcher.h"
#include "support/clock.h"
#include "kit/temp_dir.h"

namespace qm::testkit {

class PatchFixture : public ::testing::Test {
protected:
    PatchFixture() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir.path()); }
    ~PatchFixture() override { std::filesystem::current_path(previous_); }

    // The script's lines joined with CR LF; true when Run returned true.
    bool run(const std::vector<std::string>& lines, patch::TPatcher& patcher)
    {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        const std::string script = dir.write("test.psc", text);
        patcher.OnReport = [this](const std::string& line, bool) { reports.push_back(line); };
        return patcher.Run(script);
    }
    bool run(const std::vector<std::string>& lines)
    {
        patch::TPatcher patcher(clock);
        return run(lines, patcher);
    }

    std::string file(const std::string& name) const { return dir.file(name); }
    std::string bytesOf(const std::string& name) const { return readFile(file(name)); }
    bool reported(const std::string& part) const
    {
        for (const auto& r : reports)
            if (r.find(part) != std::string::npos) return true;
        return false;
    }
    std::string allReports() const
    {
        std::string all;
        for (const auto& r : reports) all += r;
        return all;
    }

    TempDir dir;
    support::ManualClock clock;
    std::vector<std::string> reports;

private:
    std::filesystem::path previous_;
};

}  // namespace qm::testkit
