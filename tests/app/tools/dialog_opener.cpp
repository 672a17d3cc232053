// A dialog opener for a program under test, loaded with LD_PRELOAD: once the
// program's application object is made, it clicks, one after the other, the
// buttons named in PLRN_DIALOG_OPENER_CLICK (object names separated by ',';
// a named widget that is no button stands for the first button in it), each
// when it is enabled in a window that is shown. Each click must open a file
// dialog; the opener leaves it up for a moment, rejects it and waits for it
// to be gone (a dialog writes its settings as it goes) before the next click. It writes "dialog opened:
// <name>", "dialog closed: <name>" and, at the end, "dialogs done" to the standard error, and then ends the
// program's event loops when PLRN_DIALOG_OPENER_QUIT is set.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kTickMs = 50;
// Ticks a dialog stays up before it is rejected: long enough for it to
// read its folder and its settings as it does for a person.
constexpr int kShownTicks = 6;

QAbstractButton* buttonNamed(const QString& name) {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() != name || !widget->window()->isVisible()) continue;
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!button) button = widget->findChild<QAbstractButton*>();
        if (button && button->isEnabled()) return button;
    }
    return nullptr;
}

QFileDialog* shownFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

void say(const char* what, const QString& name = QString()) {
    std::fprintf(stderr, "%s%s%s\n", what, name.isEmpty() ? "" : ": ", qPrintable(name));
    std::fflush(stderr);
}

class Opener : public QObject {
public:
    explicit Opener(QObject* parent) : QObject(parent) {
        m_names =
            qEnvironmentVariable("PLRN_DIALOG_OPENER_CLICK").split(QLatin1Char(','), Qt::SkipEmptyParts);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, &Opener::tick);
        m_timer.start();
    }

private:
    void tick() {
        QFileDialog* dialog = shownFileDialog();
        if (m_clicked) {
            if (!m_opened) {
                if (!dialog) return;
                m_opened = true;
                m_dialog = dialog;
                say("dialog opened", m_names.first());
            }
            // Closed once it is gone: the dialog writes its settings as it goes.
            if (!m_dialog.isNull()) {
                if (m_dialog->isVisible() && ++m_shown == kShownTicks) m_dialog->reject();
                return;
            }
            say("dialog closed", m_names.takeFirst());
            m_clicked = m_opened = false;
            m_shown = 0;
            return;
        }
        if (m_names.isEmpty()) {
            m_timer.stop();
            say("dialogs done");
            if (!qEnvironmentVariableIsEmpty("PLRN_DIALOG_OPENER_QUIT")) QCoreApplication::quit();
            return;
        }
        if (QAbstractButton* button = buttonNamed(m_names.first())) {
            // Queued: the dialog's own event loop runs outside this tick.
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            m_clicked = true;
        }
    }

    QTimer m_timer;
    QStringList m_names;
    bool m_clicked = false;
    bool m_opened = false;
    QPointer<QFileDialog> m_dialog;
    int m_shown = 0;
};

void startOpener() { new Opener(QCoreApplication::instance()); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startOpener)
