/*
 * Implements the dialogs with Qt widgets. messageBox picks an icon and title from the message
 * kind, sets the requested standard buttons and turns the clicked button into support's mr codes.
 * inputBox and chooseFile return nothing when the dialog is cancelled. The two free helpers
 * convert a "Name|*.a;*.b" filter to Qt's form and read the Cancel caption the framework would
 * show.
 */
#include "app/window_dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace qm::app {

namespace {

QMessageBox::Icon iconOf(support::MsgKind kind)
{
    switch (kind) {
    case support::MsgKind::Information: return QMessageBox::Information;
    case support::MsgKind::Warning: return QMessageBox::Warning;
    case support::MsgKind::Error: return QMessageBox::Critical;
    case support::MsgKind::Confirmation: return QMessageBox::Question;
    }
    // Reached only for a kind outside the four enumerators; the box then shows no icon.
    return QMessageBox::NoIcon;
}

QString titleOf(support::MsgKind kind)
{
    switch (kind) {
    case support::MsgKind::Information: return QStringLiteral("Information");
    case support::MsgKind::Warning: return QStringLiteral("Warning");
    case support::MsgKind::Error: return QStringLiteral("Error");
    case support::MsgKind::Confirmation: return QStringLiteral("Confirm");
    }
    // As with the icon, a kind outside the four enumerators gets an empty title.
    return {};
}

}  // namespace

int QtDialogs::messageBox(QWidget* parent, const QString& text, support::MsgKind kind, support::MsgButtons buttons)
{
    // The program's texts break lines with CR LF; a lone CR would show as a box.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(iconOf(kind), titleOf(kind), shown, QMessageBox::NoButton, parent);
    switch (buttons) {
    case support::MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case support::MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case support::MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return support::mrOk;
    case QMessageBox::Yes: return support::mrYes;
    case QMessageBox::No: return support::mrNo;
    // Escape, closing the box or Cancel lands here. With YesNo buttons that counts as No;
    // otherwise it counts as Cancel.
    default: return buttons == support::MsgButtons::YesNo ? support::mrNo : support::mrCancel;
    }
}

std::optional<QString> QtDialogs::inputBox(QWidget* parent, const QString& caption, const QString& prompt,
                                           const QString& initial)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
    // ok is false only when the dialog was cancelled, so an accepted empty text comes back as an
    // empty string, not as nothing.
    if (!ok) return std::nullopt;
    return text;
}

std::optional<QString> QtDialogs::chooseFile(QFileDialog& dialog)
{
    // An accepted dialog with no selection also gives nothing; otherwise the first selected file
    // is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

QString qtNameFilter(const QString& filter)
{
    // The text is split only at the first bar. For example, "Text|*.txt;*.log" becomes "Text
    // (*.txt *.log)", and a filter without a bar is returned unchanged.
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    if (bar < 0) return filter;
    QString patterns = filter.mid(bar + 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return filter.left(bar) + QStringLiteral(" (") + patterns + QStringLiteral(")");
}

QString frameworkCancelCaption()
{
    // The probe box is never shown; it exists only to get the standard Cancel button's text. For a
    // caption such as "&Cancel" this returns "Cancel".
    QMessageBox probe;
    QPushButton* cancel = probe.addButton(QMessageBox::Cancel);
    QString caption = cancel->text();
    caption.remove(QLatin1Char('&'));
    return caption;
}

}  // namespace qm::app
