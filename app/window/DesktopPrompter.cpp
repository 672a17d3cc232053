/*
 * Wraps Qt's standard dialogs and the app's MyMessageBox, each run modally and returning the
 * user's answer; dismissOpen closes whatever modal dialogs are still showing among the top-level
 * widgets.
 */
#include "app/window/DesktopPrompter.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "app/views/widgets/MyMessageBox.h"

void DesktopPrompter::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void DesktopPrompter::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

int DesktopPrompter::messageBox(QWidget* parent, int kind, const QString& text) {
    MyMessageBox box(parent, kind, text);
    // The value is the dialog's exec result code.
    return box.exec();
}

bool DesktopPrompter::getText(QWidget* parent, const QString& title, const QString& label,
                              const QString& initial, QString* text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    // On cancel the caller's text is left as it was, and a null text pointer only drops the
    // answer.
    if (ok && text) *text = answer;
    return ok;
}

QString DesktopPrompter::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter) {
    // An empty string means no file was chosen.
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString DesktopPrompter::existingFolder(QWidget* parent, const QString& caption, const QString& folder) {
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

void DesktopPrompter::dismissOpen() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        // Rejecting makes the dialog's exec return as if it had been cancelled, so the wrapper
        // that opened it returns its cancel result.
        if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
    }
}
