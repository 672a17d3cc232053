// The prompter of the desktop: Qt's boxes and dialogs and the frameless
// MyMessageBox, each shown modal until the user answers. The program (and
// the screenshot tools) set it as the default prompter at start-up.
#pragma once

#include "app/core/AppServices.h"

class DesktopPrompter : public Prompter {
public:
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    int messageBox(QWidget* parent, int kind, const QString& text) override;
    bool getText(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                 QString* text) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString existingFolder(QWidget* parent, const QString& caption, const QString& folder) override;
    // Rejects every modal dialog that is shown (they are the program's
    // boxes): each exec() returns as cancelled.
    void dismissOpen() override;
};
