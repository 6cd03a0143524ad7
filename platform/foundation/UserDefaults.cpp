/*
 * Keeps one application's settings in an INI file and answers a read from the stored value first,
 * then from the registered initial values. The constructor prepares the folder and the file, opens
 * QSettings on it and settles usable_ for the life of the object. From then on reads, sets and
 * removals go either to QSettings or to the map in memory, never to both. The typed getters
 * convert what valueForKey returns, so they share its order of lookup.
 */
#include "UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <cerrno>
#include <cstring>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UiLog.h"

namespace fnd {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

}  // namespace

QString UserDefaults::configHomeFromEnvironment() {
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment)) return fromEnvironment;
    return QDir::homePath() + QStringLiteral("/.config");
}

UserDefaults::UserDefaults(const QString& appName, const QString& configHome) {
    const QString home = configHome.isEmpty() ? configHomeFromEnvironment() : configHome;
    const QString folder = home + u'/' + appName;
    path_ = folder + u'/' + appName + QStringLiteral(".conf");
    // mkdir below makes one level only, so the parent folders must exist first.
    QDir().mkpath(home);
    const QByteArray folderBytes = QFile::encodeName(folder);
    // EEXIST is the usual result from the second start on. Another failure is logged and
    // construction goes on.
    if (::mkdir(folderBytes.constData(), kFolderMode) != 0 && errno != EEXIST) {
        UiLog::log("UserDefaults::UserDefaults",
                   QStringLiteral("cannot make %1: %2")
                       .arg(folder, QString::fromLocal8Bit(strerror(errno))));
    }
    ::chmod(folderBytes.constData(), kFolderMode);
    // The file exists with its mode before QSettings first writes it: its
    // writes through a temporary file keep the mode of the file they replace.
    const QByteArray fileBytes = QFile::encodeName(path_);
    // Without O_TRUNC an existing file keeps its settings; the open is only there to create a
    // missing one.
    int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd >= 0) ::close(fd);
    ::chmod(fileBytes.constData(), kFileMode);

    settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    if (settings_->status() != QSettings::NoError) {
        usable_ = false;
        UiLog::log("UserDefaults::UserDefaults",
                   QStringLiteral("%1 cannot be read; the initial values answer and nothing is "
                                  "written to it")
                       .arg(path_));
    }
}

UserDefaults::~UserDefaults() {
    if (usable_) synchronize();
}

UserDefaults& UserDefaults::standard() {
    // The name is read once, at the first call, so the application name must be set before that; a
    // later change does not move the file.
    static UserDefaults defaults(QCoreApplication::applicationName());
    return defaults;
}

void UserDefaults::registerInitialValues(const QVariantMap& values) {
    for (auto entry = values.begin(); entry != values.end(); ++entry) {
        // A key registered again takes the newer value and the other keys stay. Observers are not
        // told.
        initial_.insert(entry.key(), entry.value());
    }
}

bool UserDefaults::registerInitialValuesFromFile(const QString& plistPath) {
    QString error;
    const QVariant values = PropertyList::read(plistPath, &error);
    if (values.typeId() != QMetaType::QVariantMap) {
        UiLog::log(
            "UserDefaults::registerInitialValuesFromFile",
            QStringLiteral("cannot read %1: %2")
                .arg(plistPath, error.isEmpty() ? QStringLiteral("not a dictionary") : error));
        return false;
    }
    registerInitialValues(values.toMap());
    return true;
}

QVariant UserDefaults::valueForKey(const QString& key) const {
    if (key.isEmpty()) return QVariant();
    if (usable_) {
        QVariant stored = settings_->value(key);
        // A stored value hides the initial one even when it is an empty string.
        if (stored.isValid()) return stored;
    } else {
        auto found = memory_.constFind(key);
        if (found != memory_.constEnd()) return found.value();
    }
    return initial_.value(key);
}

QString UserDefaults::stringForKey(const QString& key) const {
    return valueForKey(key).toString();
}

bool UserDefaults::boolForKey(const QString& key) const {
    const QVariant value = valueForKey(key);
    // INI files keep every value as text: "true" and "1" read as YES.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        // Text that is not a whole number converts to 0, so "on" and "2.5" read as NO, while " Yes
        // " and "-1" read as YES.
        return text == u"true" || text == u"yes" || text.toLongLong() != 0;
    }
    return value.toBool();
}

qlonglong UserDefaults::integerForKey(const QString& key) const {
    return valueForKey(key).toLongLong();
}

double UserDefaults::doubleForKey(const QString& key) const {
    return valueForKey(key).toDouble();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    if (key.isEmpty()) return;
    if (usable_) {
        settings_->setValue(key, value);
    } else {
        memory_.insert(key, value);
    }
    // Called after the store, so an observer that reads the key gets the new value. It is called
    // for an equal value too.
    didChange(key);
}

void UserDefaults::removeObject(const QString& key) {
    if (usable_) {
        settings_->remove(key);
    } else {
        memory_.remove(key);
    }
    didChange(key);
}

bool UserDefaults::synchronize() {
    if (!usable_) return false;
    settings_->sync();
    // The sync may have replaced the file, so the mode is set again after it.
    keepPrivate();
    return settings_->status() == QSettings::NoError;
}

void UserDefaults::keepPrivate() {
    ::chmod(QFile::encodeName(path_).constData(), kFileMode);
}

}  // namespace fnd
