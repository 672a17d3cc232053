// Helpers of the program's tests: a prompter that records instead of
// showing boxes, a Qt message catcher, environment variables for a scope
// (the program's folder PLRN_APP_FOLDER among them), and event-loop waits.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"

namespace plrn::test {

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
    // Runs while a box is "open" (before it answers), as the nested event
    // loop of a real box runs the window's timers and answers.
    std::function<void(const Box&)> whileOpen;
    int boxAnswer = 1;
    QString textAnswer;
    QString fileAnswer;
    QString folderAnswer;

private:
    void add(const QString& kind, const QString& title, const QString& text) {
        boxes.push_back({kind, title, text});
        if (whileOpen) whileOpen(Box{kind, title, text});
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

// Environment variables set or unset for a scope; each is put back as it
// was (unset when it was not set) at the scope's end.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, const QByteArray& value) { set(name, value); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }

private:
    void remember(const char* name) {
        for (const auto& saved : m_saved)
            if (saved.first == name) return;
        m_saved.push_back({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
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

// Runs the event loop until the calls the windows gave to the library are
// made and their answers shown (those that follow from an answer too).
inline bool settleDeviceCalls(int timeoutMs = 10000) {
    return spinUntil([] { return deviceCalls().settled(); }, timeoutMs);
}

}  // namespace plrn::test
