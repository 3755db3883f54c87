#pragma once
// A project folder in a temporary directory with small shell scripts standing
// in for the compiler, assembler and librarian, and a project that records
// every report.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "project/project.h"

namespace qm::project {

class ProjectTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    testkit::ScriptedWindow window;
    TProject project;
    std::vector<std::pair<std::string, bool>> reports;

    void SetUp() override
    {
        support::AbortState = 0;
        project.OnReport = [this](const std::string& line, bool show) { reports.emplace_back(line, show); };
    }
    std::string path(const std::string& name) const { return dir.file(name); }
    // A script file; lines joined with CR LF as the SDK writes them.
    std::string script(const std::string& name, const std::vector<std::string>& lines) const
    {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return dir.write(name, text);
    }
    // An executable shell script.
    std::string tool(const std::string& name, const std::string& body) const
    {
        const std::string file = dir.write(name, "#!/bin/sh\n" + body + "\n");
        chmod(file.c_str(), 0755);
        return file;
    }
    // Sets a file's time to now + offset seconds (creating it when missing).
    void touch(const std::string& name, int offsetSeconds) const
    {
        const std::string file = path(name);
        if (!std::filesystem::exists(file)) testkit::writeFile(file, "x");
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() +
                                                   std::chrono::seconds(offsetSeconds));
    }
    bool reported(const std::string& part, bool shown) const
    {
        return std::any_of(reports.begin(), reports.end(), [&](const auto& r) {
            return r.second == shown && r.first.find(part) != std::string::npos;
        });
    }
    std::size_t countReported(const std::string& part) const
    {
        return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(), [&](const auto& r) {
            return r.first.find(part) != std::string::npos;
        }));
    }
    testkit::ScriptedSink& sink() { return window.sink(); }
    std::string read(const std::string& name) const { return testkit::readFile(path(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
};

}  // namespace qm::project
