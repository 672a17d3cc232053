#include "AppLog.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include "AppServices.h"

void appendAppLog(const QString& text) {
    // Lines of the GUI thread and of a worker do not interleave.
    static QMutex mutex;
    const QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd")).toUtf8() + ':' +
        text.toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    QFile file(appFolder() + QStringLiteral("/log.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return;
    file.write(line);
}
