/*
 * Copies the shipped sample project into a temporary folder, builds it twice with the build
 * command, and uploads the result to the virtual calculator. The first build must produce
 * PROGRAM.BIN with the expected addresses in its header; the second must find every step up to
 * date. The test is skipped, not failed, when the SH assembler is not on PATH.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/cli_fixture.h"
#include "kit/temp_dir.h"

namespace qm::cli {
namespace {

namespace fs = std::filesystem;

// A QM_SAMPLE_PROJECT compile definition wins. Otherwise it goes three levels up from this file,
// from tests/cli/ to the source root, then into examples/sample-project.
fs::path sampleProject()
{
#ifdef QM_SAMPLE_PROJECT
    return QM_SAMPLE_PROJECT;
#else
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "sample-project";
#endif
}

// Splits PATH at each ':' and skips empty entries; for "/usr/bin::/bin" it tries /usr/bin, then
// /bin. It returns true at the first folder holding an executable with that name, and false when
// PATH is unset.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

int count(const std::string& text, std::string_view needle)
{
    int n = 0;
    // Each search restarts after the previous match, so matches never overlap: "aaa" holds "aa"
    // once.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// examples/sample-project built by quillmark-cli with the GNU SH tools, and
// its upload file taken by the virtual calculator.
using SampleProject = testkit::CliFixture;

TEST_F(SampleProject, BuildsAnUploadFileThatASecondBuildLeavesAlone)
{
    if (!onPath("sh-elf-as")) GTEST_SKIP() << "sh-elf-as is not on PATH (Debian package binutils-sh-elf)";

    // Only the shipped files: outputs of a build in the source folder would
    // leave the first build nothing to do.
    const fs::path project = dir.path() / "sample-project";
    fs::create_directories(project);
    // Copies only these four entries, recursively.
    for (const char* part : {"sample.PRJ", "program.ld", "src", "tools"})
        fs::copy(sampleProject() / part, project / part, fs::copy_options::recursive);
    const std::string script = (project / "sample.PRJ").string();
    const std::string program = (project / "PROGRAM.BIN").string();

    const auto first = run({"build", script, "--trace"});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const std::string bytes = testkit::readFile(program);
    ASSERT_GT(bytes.size(), 48u);
    // The check needs more than the 48-byte header, which the ASSERT_GT above ensures.
    EXPECT_EQ(bytes.substr(36, 8), std::string("\x88\x04\x00\x00\x88\x04\x00\x30", 8))
        << "big-endian load address, then the start address: the code right after the 48-byte header";

    const auto second = run({"build", script, "--trace"});
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    // Three assembler runs, three library runs and the link.
    EXPECT_EQ(count(second.out + second.err, "No news!"), 7) << second.out << second.err;

    // The built file must also be accepted by upload-run on the virtual calculator.
    const auto upload = run({"--yes", "upload-run", program, "--sim"});
    EXPECT_EQ(upload.exitCode, 0) << upload.out << upload.err;
}

}  // namespace
}  // namespace qm::cli
