// quillmark: the window. Its command line is the NAME=VALUE start parameters
// of the application environment; Qt takes its own options first.

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <exception>
#include <string>
#include <vector>

#include "app/ansi_text.h"
#include "app/form1.h"
#include "support/appenv.h"

namespace {

// An error that reaches the event loop is shown, as a window's framework
// does, and the window goes on.
class Application final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(activeWindow(), QStringLiteral("Error"), qm::app::fromAnsi(e.what()));
        } catch (...) {
            QMessageBox::critical(activeWindow(), QStringLiteral("Error"), QStringLiteral("Unknown error"));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillmark"));
    QApplication::setDesktopFileName(QStringLiteral("quillmark"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillmark")));
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    try {
        qm::support::StartAppEnv(qm::support::StartupInputs::fromMachine(words));
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Quillmark"), qm::app::fromAnsi(e.what()));
        return 2;
    }
    qm::app::TForm1 form;
    form.show();
    const int rc = QApplication::exec();
    qm::support::ShutdownAppEnv();
    return rc;
}
