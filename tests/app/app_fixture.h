#pragma once
// The window under test: real widgets on the offscreen platform, a real
// configuration file in a temporary folder, no serial ports but those a test
// names, and every dialog answered from a script.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "kit/temp_dir.h"
#include "support/appenv.h"
#include "support/config.h"

namespace qm::testkit {

struct ShownBox {
    std::string text;
    support::MsgKind kind;
    support::MsgButtons buttons;
};

struct ShownFileDialog {
    QString objectName;
    QStringList nameFilters;
    QString filterProperty;   // as the command set it: "Name|*.a;*.b"
    QString proposed;         // the name it proposed
    QString defaultSuffix;
};

// Answers message boxes from a queue (OK, or the first button, when the
// queue is empty) and file dialogs from another (cancelled when empty).
class ScriptedDialogs final : public app::WindowDialogs {
public:
    std::deque<int> boxAnswers;
    // A null QString cancels the dialog.
    std::deque<QString> files;
    std::deque<QString> inputs;
    std::vector<ShownBox> boxes;
    std::vector<ShownFileDialog> fileDialogs;
    // Runs inside each message box, as a user's actions while it is open.
    std::function<void(const ShownBox&)> duringBox;

    int messageBox(QWidget*, const QString& text, support::MsgKind kind, support::MsgButtons buttons) override
    {
        boxes.push_back({text.toStdString(), kind, buttons});
        if (duringBox) duringBox(boxes.back());
        if (!boxAnswers.empty()) {
            const int answer = boxAnswers.front();
            boxAnswers.pop_front();
            return answer;
        }
        return buttons == support::MsgButtons::YesNo ? support::mrYes : support::mrOk;
    }
    std::optional<QString> inputBox(QWidget*, const QString&, const QString&, const QString&) override
    {
        return next(inputs);
    }
    std::optional<QString> chooseFile(QFileDialog& dialog) override
    {
        fileDialogs.push_back({dialog.objectName(), dialog.nameFilters(), dialog.property("filter").toString(),
                               dialog.property("fileName").toString(), dialog.defaultSuffix()});
        return next(files);
    }
    static std::optional<QString> next(std::deque<QString>& answers)
    {
        if (answers.empty()) return std::nullopt;
        const QString answer = answers.front();
        answers.pop_front();
        if (answer.isNull()) return std::nullopt;
        return answer;
    }
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& b : boxes) texts.push_back(b.text);
        return texts;
    }
};

class AppTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string ini = dir.file("quillmark.INI");
    ScriptedDialogs dialogs;

    void SetUp() override
    {
        support::AbortState = 0;
        startEnvironment();
    }
    void TearDown() override
    {
        form_.reset();
        support::StatusWindow = nullptr;
        support::ShutdownAppEnv();
    }
    void startEnvironment(std::vector<std::string> words = {})
    {
        support::ShutdownAppEnv();
        support::StartupInputs in = support::StartupInputs::fromMachine({});
        in.arguments = std::move(words);
        in.arguments.push_back("IF=" + ini);
        in.programFolder = dir.path().string();
        in.currentFolder = dir.path().string();
        in.homeFolder = dir.path().string();
        support::StartAppEnv(in);
    }
    void configure(std::string_view section, std::string_view key, std::string_view value) const
    {
        support::Configuration(ini).ini().WriteString(section, key, value);
    }
    std::string setting(std::string_view section, std::string_view key, std::string_view fallback = "") const
    {
        return support::Configuration(ini).ini().ReadString(section, key, fallback);
    }
    // Serial ports: only the files of this test's ports folder.
    channels::PortProbe noPorts() const
    {
        channels::PortProbe probe;
        probe.patterns = {dir.file("ports") + "/tty*"};
        return probe;
    }
    // A window made, shown and activated as the program makes it.
    app::TForm1& open(app::FormServices services = {})
    {
        if (!services.dialogs) services.dialogs = &dialogs;
        if (services.ports.patterns == channels::PortProbe::standard().patterns) services.ports = noPorts();
        form_ = std::make_unique<app::TForm1>(std::move(services));
        form_->show();
        QApplication::processEvents();  // the layout follows what the activation hid
        return *form_;
    }
    app::TForm1& form() { return *form_; }

private:
    std::unique_ptr<app::TForm1> form_;
};

}  // namespace qm::testkit
