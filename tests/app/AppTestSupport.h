// Helpers of the program's tests: a prompter that records instead of
// showing boxes, a Qt message catcher, and event-loop waits.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <mutex>

#include "app/core/AppServices.h"

// Records every box and dialog; answers from fields the test sets.
class RecordingPrompter : public Prompter {
public:
    struct Box {
        QString kind;  // "warning", "information", "box<kind>", "text", "file", "folder"
        QString title;
        QString text;
    };
    void warning(QWidget*, const QString& title, const QString& text) override {
        add("warning", title, text);
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        add("information", title, text);
    }
    int messageBox(QWidget*, int kind, const QString& text) override {
        add(QStringLiteral("box%1").arg(kind), QString(), text);
        return boxAnswer;
    }
    bool getText(QWidget*, const QString& title, const QString& label, const QString& initial,
                 QString* text) override {
        add("text", title, label + "|" + initial);
        if (textAnswer.isNull()) return false;
        if (text) *text = textAnswer;
        return true;
    }
    QString openFileName(QWidget*, const QString& caption, const QString& folder,
                         const QString& filter) override {
        add("file", caption, folder + "|" + filter);
        return fileAnswer;
    }
    QString existingFolder(QWidget*, const QString& caption, const QString& folder) override {
        add("folder", caption, folder);
        return folderAnswer;
    }

    std::vector<Box> boxes;
    int boxAnswer = 1;
    QString textAnswer;
    QString fileAnswer;
    QString folderAnswer;

private:
    void add(const QString& kind, const QString& title, const QString& text) {
        boxes.push_back({kind, title, text});
    }
};

// Installs a RecordingPrompter for the scope of a test.
class ScopedPrompter {
public:
    ScopedPrompter() { installPrompter(&prompter); }
    ~ScopedPrompter() { installPrompter(nullptr); }
    RecordingPrompter prompter;
};

// Collects Qt's warnings and criticals for the scope of a test.
class QtMessageCatcher {
public:
    QtMessageCatcher();
    ~QtMessageCatcher();
    QStringList messages() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler m_previous;
};

// Runs the event loop until done() answers true or timeoutMs passes.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void spinFor(int ms) {
    spinUntil([] { return false; }, ms);
}
