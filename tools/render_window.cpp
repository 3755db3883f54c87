// render-window: draws the window as a user sees it after a flash backup
// from the virtual calculator on USB, and saves it as a PNG, for the docs.
// Everything it writes goes to a temporary folder; nothing real is probed.

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/form1.h"
#include "sim/usb_simulator.h"
#include "support/appenv.h"

namespace {

using namespace qm;

// Saves the backup where we say and accepts every message, remembering them
// so that a backup that went wrong does not end up in the picture.
class Answers final : public app::WindowDialogs {
public:
    explicit Answers(QString saveAs) : saveAs_(std::move(saveAs)) {}

    int messageBox(QWidget*, const QString& text, support::MsgKind, support::MsgButtons buttons) override
    {
        messages += text + QLatin1Char('\n');
        return buttons == support::MsgButtons::YesNo ? support::mrYes : support::mrOk;
    }
    std::optional<QString> inputBox(QWidget*, const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::optional<QString> chooseFile(QFileDialog&) override { return saveAs_; }

    QString messages;

private:
    QString saveAs_;
};

int render(const QString& output)
{
    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "render-window: no temporary folder: %s\n", qPrintable(temp.errorString()));
        return 1;
    }
    const std::string folder = temp.path().toStdString();

    // The ordinary user's view: no developer controls, nothing from this
    // machine's settings.
    unsetenv("DEVELOP");
    setenv("QUILLMARK_REGISTRY", (folder + "/registry.ini").c_str(), 1);

    support::StartupInputs inputs = support::StartupInputs::fromMachine({});
    inputs.arguments = {"IF=" + folder + "/quillmark.INI"};
    inputs.programFolder = folder;
    inputs.currentFolder = folder;
    inputs.homeFolder = folder;
    support::StartAppEnv(inputs);

    int rc = 0;
    {
        sim::SimulatorOptions calculator;
        calculator.usbFolder = folder;
        calculator.model = sim::CalculatorModel::withMemories();
        sim::UsbSimulator usb(calculator);

        Answers answers(temp.filePath(QStringLiteral("calculator.fls")));
        app::FormServices services;
        services.dialogs = &answers;
        const std::string device = usb.devicePath();
        services.devices = [device](const support::Configuration&) { return link::LinkDevices{"", device}; };
        services.ports.patterns = {folder + "/ports/tty*"};  // nothing there: no serial ports

        app::TForm1 form(std::move(services));
        form.show();
        // A little above the default size, so that the calculator's data and
        // the end of the log fit without scrolling.
        form.resize(960, 560);
        QApplication::processEvents();
        form.btnBackup->click();
        QApplication::processEvents();

        if (!answers.messages.isEmpty()) {
            std::fprintf(stderr, "render-window: the backup did not go through:\n%s", qPrintable(answers.messages));
            rc = 1;
        } else if (!form.grab().save(output, "PNG")) {
            std::fprintf(stderr, "render-window: cannot write %s\n", qPrintable(output));
            rc = 1;
        } else {
            std::printf("%s: %dx%d, status \"%s\"\n", qPrintable(output), form.width(), form.height(),
                        qPrintable(form.lblStatus->text()));
        }
    }
    support::ShutdownAppEnv();
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: render-window OUTPUT.png\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillmark"));
    try {
        return render(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render-window: %s\n", e.what());
        return 1;
    }
}
