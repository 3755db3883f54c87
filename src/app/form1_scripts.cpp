// The two developer commands that run text scripts instead of talking to the
// calculator: Bugfix runs a patch script, Build project a project script.
// Both report through the status seam and end like the file commands.

#include <QCoreApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QPlainTextEdit>

#include <cstdint>

#include "app/ansi_text.h"
#include "app/dialog_filters.h"
#include "app/form1.h"
#include "patch/fx9860g_file.h"
#include "project/project.h"
#include "support/file_utils.h"

namespace qm::app {

namespace {

using support::Configuration;
namespace cfg = support::cfg;


// The build command's own word; it never reaches an operation.
using BuildOptions = std::uint16_t;
constexpr BuildOptions BuildBit = 0x0400;
constexpr BuildOptions ImmediateBit = 0x0800;

}  // namespace

void TForm1::addScriptLine(const QString& line)
{
    // Where the log's lines are shown, so that it keeps its place among them.
    onDiagnosticLine(toAnsi(line), false, support::LogDetail::Step);
}

void TForm1::btnBugFixClick()
{
    runOperation([this] {
        SetWindowState(WindowMode::Bugfix);
        Configuration config = Configuration::fromAppEnv();
        const auto script = chooseFile(*OpenDialog1, fromAnsi(BugfixFilter), config.lastFile(cfg::LastBugfixFile));
        if (script) {
            config.setLastFile(cfg::LastBugfixFile, *script);
            setStartTime(now());
            patch::TFX9860GFile(*script).RunScript();
        }
        EndOperation();
    });
}

void TForm1::BuildProjectClick()
{
    runOperation([this] {
        SetWindowState(WindowMode::Build);
        BuildOptions options = BuildBit;
        if (cbxImmediateBuild->isChecked()) options |= ImmediateBit;
        Configuration config = Configuration::fromAppEnv();
        std::string projectFile = config.lastFile(cfg::LastProject);
        // A project that has gone away is asked for, not built as a "Missing" one.
        if (!support::isRegularFile(projectFile)) options &= static_cast<BuildOptions>(~ImmediateBit);
        if ((options & ImmediateBit) == 0) {
            if (const auto chosen = chooseFile(*OpenDialog1, fromAnsi(ProjectFilter), projectFile)) {
                // The dialog's area is repainted before the build blocks the window.
                QCoreApplication::processEvents();
                projectFile = *chosen;
            } else {
                options = 0;
            }
        }
        if (options & BuildBit) {
            addScriptLine(QStringLiteral("Execute: ") + fromPath(projectFile));
            config.setLastFile(cfg::LastProject, projectFile);
            project::TProject(clock_).ProcessScript(projectFile);
            addScriptLine(QStringLiteral("Ready"));
        }
        EndOperation();
    });
}

}  // namespace qm::app
