#pragma once
// The modal dialogs of the window: message boxes, the input box and the file
// dialogs. The window asks for them through this interface so that a test can
// answer them from a script while the real widgets run.

#include <QString>

#include <optional>

#include "support/seam.h"

class QFileDialog;
class QWidget;

namespace qm::app {

class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;
    // Returns mrOk, mrCancel, mrYes or mrNo.
    virtual int messageBox(QWidget* parent, const QString& text, support::MsgKind kind,
                           support::MsgButtons buttons) = 0;
    virtual std::optional<QString> inputBox(QWidget* parent, const QString& caption, const QString& prompt,
                                            const QString& initial) = 0;
    // Runs the prepared dialog; the chosen file, or nothing when it was cancelled.
    virtual std::optional<QString> chooseFile(QFileDialog& dialog) = 0;
};

// QMessageBox, QInputDialog and QFileDialog::exec.
class QtDialogs final : public WindowDialogs {
public:
    int messageBox(QWidget* parent, const QString& text, support::MsgKind kind,
                   support::MsgButtons buttons) override;
    std::optional<QString> inputBox(QWidget* parent, const QString& caption, const QString& prompt,
                                    const QString& initial) override;
    std::optional<QString> chooseFile(QFileDialog& dialog) override;
};

// A file filter "Name|*.a;*.b" as Qt writes it: "Name (*.a *.b)".
QString qtNameFilter(const QString& filter);

// The caption the framework gives a dialog's Cancel button, without its
// keyboard accelerator.
QString frameworkCancelCaption();

}  // namespace qm::app
