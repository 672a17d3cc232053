/*
 * Collects Qt warnings, criticals and fatals for a test's scope. Qt takes a plain function as
 * handler, so the list and its mutex live at file scope and are shared by every catcher. The mutex
 * guards them because messages can arrive from any thread.
 */
#include "AppTestSupport.h"

namespace plrn::test {
namespace {

std::mutex g_mutex;
QStringList g_messages;

}  // namespace

QtMessageCatcher::QtMessageCatcher() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Cleared before the handler goes in, so a new catcher holds only its own scope's
        // messages.
        g_messages.clear();
    }
    m_previous = qInstallMessageHandler(&QtMessageCatcher::handler);
}

QtMessageCatcher::~QtMessageCatcher() { qInstallMessageHandler(m_previous); }

QStringList QtMessageCatcher::messages() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

void QtMessageCatcher::handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    // Platform notes of the offscreen plugin are not about the program.
    if (message.contains(QStringLiteral("propagateSizeHints")) ||
        message.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.append(message);
}

}  // namespace plrn::test
