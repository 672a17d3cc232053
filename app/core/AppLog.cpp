#include "app/core/AppLog.h"

#include <unistd.h>

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>

#include "app/core/AppServices.h"
#include "app/core/RegularFile.h"

void appendAppLog(const QString& text) {
    // Lines of the GUI thread and of a worker do not interleave.
    static QMutex mutex;
    const QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd")).toUtf8() + ':' +
        text.toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    // Only a regular file: a FIFO there would hold the caller for good.
    const int fd = regularfile::openForAppend(appFolder() + QStringLiteral("/log.txt"));
    if (fd < 0) return;
    for (qint64 done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
}
