// The window as the front end of the status seam: what each report of an
// operation does to the controls, and the dialogs it asks for.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "app/ansi_text.h"
#include "app/form1.h"
#include "support/numbers.h"

namespace qm::app {

namespace {

int clampToInt(std::int64_t value)
{
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

void TForm1::ProcessMessages()
{
    // Operations ask after every log line and block; repainting that often
    // would cost more than the transfer. A click is still seen within 20 ms.
    if (eventsProcessed_.isValid() && eventsProcessed_.elapsed() < 20) return;
    flushDiagnostics();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    eventsProcessed_.start();
}

int TForm1::MessageDlg(std::string_view text, support::MsgKind kind, support::MsgButtons buttons)
{
    flushDiagnostics();  // the lines that led to the question
    return dialogs_->messageBox(this, fromAnsi(text), kind, buttons);
}

std::optional<std::string> TForm1::InputBox(std::string_view caption, std::string_view prompt,
                                            std::string_view initial)
{
    const auto typed = dialogs_->inputBox(this, fromAnsi(caption), fromAnsi(prompt), fromAnsi(initial));
    if (!typed) return std::nullopt;
    return toAnsi(*typed);
}

void TForm1::onProgressMax(int bar, std::int64_t value)
{
    QProgressBar* target = bar == 1 ? ProgressBar1 : ProgressBar2;
    target->setMaximum(clampToInt(value));
}

void TForm1::onProgressPosition(int bar, std::int64_t value)
{
    QProgressBar* target = bar == 1 ? ProgressBar1 : ProgressBar2;
    // A position beyond the end shows a full bar, not the empty one Qt would show.
    target->setValue(std::clamp(clampToInt(value), target->minimum(), target->maximum()));
}

void TForm1::onDiagnosticLine(std::string_view line, bool emptied, support::LogDetail /*detail*/)
{
    if (emptied) onDiagnosticCleared();
    // A transfer logs thousands of lines a second: they are added to the text
    // together when the window next processes its events.
    pendingLines_.append(fromAnsi(line));
    if (!flushScheduled_) {
        flushScheduled_ = true;
        QTimer::singleShot(0, this, [this] { flushDiagnostics(); });
    }
}

void TForm1::onDiagnosticCleared()
{
    pendingLines_.clear();
    memDiagnostic->clear();
}

void TForm1::flushDiagnostics()
{
    flushScheduled_ = false;
    if (pendingLines_.isEmpty()) return;
    memDiagnostic->appendPlainText(pendingLines_.join(QLatin1Char('\n')));
    pendingLines_.clear();
    // The newest line stays in view, also once the horizontal scroll bar has appeared.
    memDiagnostic->verticalScrollBar()->setValue(memDiagnostic->verticalScrollBar()->maximum());
}

void TForm1::onFlashAddress(std::uint32_t address)
{
    edCurrentFlashAddress->setText(QString::fromStdString(support::hexText(address, 8)));
}

void TForm1::onRamAddress(std::uint32_t address)
{
    edCurrentRAMAddress->setText(QString::fromStdString(support::hexText(address, 8)));
}

void TForm1::onStatus(std::string_view text) { lblStatus->setText(fromAnsi(text)); }

void TForm1::onCalcData(std::string_view text) { memCalcData->setPlainText(fromAnsi(text)); }

void TForm1::onImageData(std::string_view text) { memImageData->setPlainText(fromAnsi(text)); }

void TForm1::onSpeed(const support::SpeedReport& speed) { edSpeed->setText(fromAnsi(speed.text)); }

void TForm1::onLcdContrast(std::int64_t value) { edLCDcontrast->setText(QString::number(value)); }

}  // namespace qm::app
