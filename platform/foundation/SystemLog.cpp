#include "SystemLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <cstdio>

namespace fnd {

namespace {

QString processName() {
    QString name = QCoreApplication::applicationName();
    if (!name.isEmpty()) return name;
    // Before the application object: the program's own file name.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', -1);
}

}  // namespace

QString SystemLog::line(const QString& text) {
    return QStringLiteral("%1 %2[%3:%4] %5")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
             processName(), QString::number(getpid()),
             QString::number(static_cast<long>(syscall(SYS_gettid))), text);
}

void SystemLog::write(const QString& text) {
    QByteArray bytes = line(text).toUtf8();
    bytes.append('\n');
    // One write, so that lines of two threads do not mix.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace fnd
