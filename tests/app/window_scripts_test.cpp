// The developer's script commands end to end: Bugfix runs a real patch
// script on a file, Build project a real project script whose tool is a
// shell script, with the dialogs answered from a script.

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>

#include "app/app_fixture.h"
#include "kit/scoped_env.h"

namespace qm::testkit {
namespace {

namespace cfg = support::cfg;
using support::MsgKind;

// Converts through QString::fromStdString, which reads the bytes as UTF-8, so the UTF-8 project
// name in the build test reaches the dialog answer unchanged.
QString q(const std::string& text) { return QString::fromStdString(text); }

class WindowScripts : public AppTest {
protected:
    // Set before any test body calls open(). Only the exact value 8092 turns on developer mode, as
    // the settings tests show, and without it Bugfix and Build project stay hidden and cannot be
    // clicked.
    ScopedEnv developer{"DEVELOP", "8092"};

    // Checks with EXPECT rather than ASSERT, so a hidden button is reported while the test still
    // goes on to click it.
    app::TForm1& openDeveloper()
    {
        app::TForm1& f = open();
        EXPECT_TRUE(f.btnBugFix->isVisible());
        EXPECT_TRUE(f.BuildProject->isVisible());
        return f;
    }
    // Splitting on newlines lets the build tests compare the first and last lines of the log
    // exactly.
    QStringList logLines() { return form().memDiagnostic->toPlainText().split('\n'); }
    bool logHas(const QString& text) { return form().memDiagnostic->toPlainText().contains(text); }
    // The state every command must come back to, whether it succeeded, failed or was cancelled.
    // The abort flag reading 0 again shows that a Cancel does not carry over into the next
    // command.
    void expectIdle()
    {
        EXPECT_FALSE(form().operationRunning());
        EXPECT_EQ(form().lblStatus->text(), "Idle...");
        EXPECT_TRUE(form().btnBugFix->isEnabled());
        EXPECT_TRUE(form().BuildProject->isEnabled());
        EXPECT_FALSE(form().btnCancel->isEnabled());
        EXPECT_EQ(support::AbortState.load(), 0);
    }

    // A project whose only step runs a shell script in this folder; the tool
    // copies the subcommand file it is given into built.txt.
    std::string writeProject(const std::string& name, const std::string& toolBody = "cp TEMP.TXT built.txt\n")
    {
        // The tool echoes its first argument, which is how the build test sees that it was called
        // with -SUB=TEMP.TXT.
        const std::string tool = dir.write("tool.sh", "#!/bin/sh\necho \"tool ran: $1\"\n" + toolBody);
        std::filesystem::permissions(tool, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        // The project lines end in CRLF. WORKDIR makes the tool's relative paths resolve in the
        // test folder, and OPTION=-debug is the text later looked for in built.txt to show that
        // the options reached the tool through the subcommand file.
        return dir.write(name, "WORKDIR=" + dir.path().string() +
                                   "\r\nMAKEALL=TRUE\r\nOPTION=-debug\r\nEXECUTE=" + tool + "\r\n");
    }
    // Empty when the tool never got to its copy, which is how the cancel tests tell that no build
    // finished.
    std::string built() const
    {
        const std::string file = dir.file("built.txt");
        return std::filesystem::exists(file) ? readFile(file) : std::string();
    }
};

TEST_F(WindowScripts, BugfixRunsTheChosenPatchScriptAndRemembersIt)
{
    app::TForm1& f = openDeveloper();
    const std::string target = dir.write("image.bin", "abcd");
    const std::string script = dir.write("fix.PSC", "TARGETFILE=" + target + "\r\nINSERTLIST=$41\r\n");
    // The remembered file need not exist: it is only what the dialog proposes, and the run
    // replaces it with the chosen script.
    configure(cfg::Program, cfg::LastBugfixFile, dir.file("older.PSC"));
    dialogs.files = {q(script)};

    QTest::mouseClick(f.btnBugFix, Qt::LeftButton);

    // The script's INSERTLIST=$41 leaves the target reading Abcd instead of abcd, proving the
    // script ran on the file it named.
    EXPECT_EQ(readFile(target), "Abcd");
    EXPECT_TRUE(logHas("Start! fix.PSC")) << f.memDiagnostic->toPlainText().toStdString();
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].objectName, "OpenDialog1");
    EXPECT_EQ(dialogs.fileDialogs[0].filterProperty, "bugfix script|*.PSC");
    EXPECT_EQ(dialogs.fileDialogs[0].nameFilters, QStringList{"bugfix script (*.PSC)"});
    EXPECT_EQ(dialogs.fileDialogs[0].proposed, q(dir.file("older.PSC")));
    EXPECT_EQ(setting(cfg::Program, cfg::LastBugfixFile), script);
    // A bugfix run records a start time, unlike a build.
    EXPECT_NE(f.startTime(), 0.0);
    EXPECT_FALSE(f.memCalcData->isVisible()) << "the log spans the window while a script runs";
    // The streamed text is only built when the check fails, that is when a box exists, so boxes[0]
    // is never read on an empty list.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    expectIdle();
}

TEST_F(WindowScripts, AnErrorInsideAPatchScriptIsShownAndTheWindowIsUsableAgain)
{
    app::TForm1& f = openDeveloper();
    // A GOTO with no TARGETFILE before it is what produces the error box checked below.
    const std::string broken = dir.write("broken.PSC", "GOTO=$10\r\n");
    dialogs.files = {q(broken)};

    QTest::mouseClick(f.btnBugFix, Qt::LeftButton);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "TargetFile not open");
    EXPECT_EQ(dialogs.boxes[0].kind, MsgKind::Error);
    // The chosen script is remembered even though running it failed.
    EXPECT_EQ(setting(cfg::Program, cfg::LastBugfixFile), broken);
    EXPECT_FALSE(f.operationRunning());
    EXPECT_TRUE(f.btnBugFix->isEnabled());
    EXPECT_FALSE(f.btnCancel->isEnabled());

    // And it runs the next command.
    const std::string target = dir.write("image.bin", "abcd");
    dialogs.files = {q(dir.write("fix.PSC", "TARGETFILE=" + target + "\r\nINSERTLIST=$41\r\n"))};
    QTest::mouseClick(f.btnBugFix, Qt::LeftButton);
    EXPECT_EQ(readFile(target), "Abcd");
    // Still one box: the second run adds none, and the first error stays in the list because
    // nothing cleared it.
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    expectIdle();
}

TEST_F(WindowScripts, ACancelledDialogRunsNothingAndKeepsTheLastFile)
{
    app::TForm1& f = openDeveloper();
    const std::string target = dir.write("image.bin", "abcd");
    const std::string script = dir.write("fix.PSC", "TARGETFILE=" + target + "\r\nINSERTLIST=$41\r\n");
    const std::string project = writeProject("app.PRJ");
    struct Case {
        QPushButton* button;
        std::string_view key;
        std::string remembered;
        QString filter;
    };
    const Case cases[] = {
        {f.btnBugFix, cfg::LastBugfixFile, script, "bugfix script|*.PSC"},
        {f.BuildProject, cfg::LastProject, project, "fxCG-project|*.PRJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        configure(cfg::Program, c.key, c.remembered);
        // Cleared each round so that index 0 is this button's dialog.
        dialogs.fileDialogs.clear();
        // An empty name is the scripted answer for a cancelled dialog.
        dialogs.files = {QString()};

        QTest::mouseClick(c.button, Qt::LeftButton);

        ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
        EXPECT_EQ(dialogs.fileDialogs[0].filterProperty, c.filter);
        EXPECT_EQ(dialogs.fileDialogs[0].proposed, q(c.remembered));
        // Cancelling leaves the remembered file as it was rather than clearing it.
        EXPECT_EQ(setting(cfg::Program, c.key), c.remembered);
        EXPECT_EQ(readFile(target), "abcd");
        EXPECT_EQ(built(), "");
        EXPECT_FALSE(logHas("Execute: "));
        EXPECT_FALSE(logHas("Start!"));
        EXPECT_TRUE(dialogs.boxes.empty());
        expectIdle();
    }
}

TEST_F(WindowScripts, BuildProjectRunsTheChosenProjectBetweenExecuteAndReady)
{
    app::TForm1& f = openDeveloper();
    // A name the file system spells in UTF-8 is shown as spelt.
    const std::string project = writeProject("app-\xC3\xB4.PRJ");
    // Old log text; the first line reading Execute afterwards shows the build clears the log
    // before it starts.
    f.memDiagnostic->setPlainText("a line of the last command");
    dialogs.files = {q(project)};

    QTest::mouseClick(f.BuildProject, Qt::LeftButton);

    EXPECT_NE(built().find("-debug"), std::string::npos) << "the tool got the project's options";
    const QStringList lines = logLines();
    EXPECT_EQ(lines.front().toStdString(), "Execute: " + project);
    EXPECT_EQ(lines.back().toStdString(), "Ready");
    EXPECT_TRUE(lines.contains("tool ran: -SUB=TEMP.TXT")) << lines.join('\n').toStdString();
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].objectName, "OpenDialog1");
    EXPECT_EQ(dialogs.fileDialogs[0].filterProperty, "fxCG-project|*.PRJ");
    EXPECT_EQ(dialogs.fileDialogs[0].nameFilters, QStringList{"fxCG-project (*.PRJ)"});
    // Nothing was configured for the last project here, so the dialog proposes no file.
    EXPECT_EQ(dialogs.fileDialogs[0].proposed, "");
    EXPECT_EQ(setting(cfg::Program, cfg::LastProject), project);
    // No command has run in this window yet, so 0 shows the build itself set no start time.
    EXPECT_EQ(f.startTime(), 0.0) << "a build keeps the start time of the last command";
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    expectIdle();
}

TEST_F(WindowScripts, ImmediateBuildSkipsTheDialogOnlyForAnExistingLastProject)
{
    app::TForm1& f = openDeveloper();
    const std::string project = writeProject("app.PRJ");
    std::filesystem::create_directory(dir.file("folder.PRJ"));
    struct Case {
        bool immediate;
        std::string lastProject;
        bool dialog;
    };
    // Only an immediate build with a last project that exists as a file skips the dialog. A
    // missing file, a folder with a .PRJ name, an empty setting, or the option turned off all ask,
    // proposing the last project.
    const Case cases[] = {
        {true, project, false},
        {true, dir.file("gone.PRJ"), true},
        {true, dir.file("folder.PRJ"), true},
        {true, "", true},
        {false, project, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastProject + (c.immediate ? " immediate" : ""));
        // Removing the output each round makes the check below prove that this round's build ran.
        std::filesystem::remove(dir.file("built.txt"));
        configure(cfg::Program, cfg::LastProject, c.lastProject);
        f.cbxImmediateBuild->setChecked(c.immediate);
        dialogs.fileDialogs.clear();
        // Every case ends up building this project: from the dialog's answer, or in the first case
        // from the setting itself.
        dialogs.files = {q(project)};

        QTest::mouseClick(f.BuildProject, Qt::LeftButton);

        ASSERT_EQ(dialogs.fileDialogs.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_EQ(dialogs.fileDialogs[0].proposed, q(c.lastProject));
        }
        EXPECT_NE(built().find("-debug"), std::string::npos);
        EXPECT_EQ(logLines().front().toStdString(), "Execute: " + project);
        EXPECT_EQ(setting(cfg::Program, cfg::LastProject), project);
        expectIdle();
    }
}

TEST_F(WindowScripts, CancelDuringABuildStopsTheToolAndIsReportedAtTheEnd)
{
    app::TForm1& f = openDeveloper();
    // The tool sleeps 30 seconds before copying, so only a stopped tool lets the click return in
    // under 15 seconds with no built.txt.
    const std::string project = writeProject("slow.PRJ", "sleep 30\ncp TEMP.TXT built.txt\n");
    dialogs.files = {q(project)};
    // Fires after 300 ms, while the click on Build project below has not yet returned, so it runs
    // only because the window keeps processing events during the build. The ASSERT inside it only
    // leaves the lambda.
    QTimer::singleShot(300, &f, [&f] {
        ASSERT_TRUE(f.btnCancel->isEnabled());
        QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });

    QElapsedTimer took;
    took.start();
    QTest::mouseClick(f.BuildProject, Qt::LeftButton);

    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_EQ(built(), "");
    // Even a cancelled build still writes Ready to the log, and the cancel is reported as a
    // warning box.
    EXPECT_TRUE(logLines().contains("Ready"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Manually cancelled!");
    EXPECT_EQ(dialogs.boxes[0].kind, MsgKind::Warning);
    expectIdle();
}

}  // namespace
}  // namespace qm::testkit
