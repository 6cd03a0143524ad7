#include "Bundle.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <memory>

#include "platform/foundation/FormatSpecifiers.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UiLog.h"

namespace fnd {

namespace {

QString fileIn(const QString& folder, const QString& file) {
    const QString path = folder + u'/' + file;
    return QFileInfo(path).isFile() ? path : QString();
}

}  // namespace

Bundle::Bundle(const QString& resourcePath) : path_(resourcePath) {
    for (const QString& language : QLocale().uiLanguages()) preferred_.append(language);
}

QString Bundle::defaultResourcePath(const QString& appName) {
    const QByteArray fromEnvironment = qgetenv(RESOURCE_DIR_VARIABLE);
    if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
    QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QDir prefix = QFileInfo(program).dir();
    prefix.cdUp();
    return prefix.absolutePath() + QStringLiteral("/share/") + appName;
}

Bundle& Bundle::main() {
    static std::unique_ptr<Bundle> bundle;
    if (!bundle)
        bundle = std::make_unique<Bundle>(defaultResourcePath(QCoreApplication::applicationName()));
    return *bundle;
}

QString Bundle::pathForResource(const QString& name, const QString& type,
                                const QString& subfolder) const {
    if (name.isEmpty() || name.contains(QStringLiteral(".."))) return QString();
    const QString file = type.isEmpty() ? name : name + u'.' + type;
    return fileIn(subfolder.isEmpty() ? path_ : path_ + u'/' + subfolder, file);
}

QString Bundle::pathForImageResource(const QString& name) const {
    for (const char* type : {"png", "svg"}) {
        const QString extension = QString::fromLatin1(type);
        QString path = pathForResource(name, extension, QStringLiteral("images"));
        if (path.isEmpty()) path = pathForResource(name, extension);
        if (!path.isEmpty()) return path;
    }
    return QString();
}

QVariantMap Bundle::infoDictionary() const {
    const QString path = pathForResource(QStringLiteral("Info"), QStringLiteral("plist"));
    if (path.isEmpty()) return QVariantMap();
    return PropertyList::read(path).toMap();
}

QVariant Bundle::objectForInfoDictionaryKey(const QString& key) const {
    return infoDictionary().value(key);
}

QStringList Bundle::localizations() const {
    QStringList languages;
    const QStringList folders =
        QDir(path_).entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) languages.append(folder.chopped(6));
    return languages;
}

bool Bundle::hasLocalization(const QString& language) const {
    if (language.isEmpty() || language.contains(u'/') || language.startsWith(u'.')) return false;
    return QFileInfo(path_ + u'/' + language + QStringLiteral(".lproj")).isDir();
}

void Bundle::setPreferredLanguages(const QStringList& languages) {
    preferred_ = languages;
    lookupLanguage_.clear();
    defaultTable_ = nullptr;
}

QString Bundle::lookupLanguage() const {
    if (!lookupLanguage_.isEmpty()) return lookupLanguage_;
    QStringList candidates = preferred_;
    // "de-DE" also tries "de".
    for (const QString& language : preferred_) {
        const QString base = language.section(u'-', 0, 0).section(u'_', 0, 0);
        if (base != language) candidates.append(base);
    }
    candidates << QStringLiteral("en") << QStringLiteral("Base");
    for (const QString& language : candidates) {
        if (hasLocalization(language)) {
            lookupLanguage_ = language;
            return language;
        }
    }
    lookupLanguage_ = QStringLiteral("en");
    return lookupLanguage_;
}

StringsTable Bundle::checked(StringsTable table, const QString& source) {
    for (auto entry = table.begin(); entry != table.end();) {
        if (FormatSpecifiers::agree(entry.key(), entry.value())) {
            ++entry;
            continue;
        }
        UiLog::log("Bundle::checked",
                   QStringLiteral("%1: refused the translation of \"%2\": its format specifiers "
                                  "differ from the key's; the key is used")
                       .arg(source, entry.key()));
        entry = table.erase(entry);
    }
    return table;
}

std::optional<StringsTable> Bundle::loadCheckedTable(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > StringsFile::kMaxBytes) {
        if (error != nullptr) *error = QStringLiteral("the file is too large");
        return std::nullopt;
    }
    std::optional<StringsTable> table = StringsFile::parse(file.readAll(), error);
    if (!table) return std::nullopt;
    return checked(std::move(*table), QFileInfo(path).fileName());
}

const StringsTable& Bundle::cachedTable(const QString& table, const QString& language) const {
    const QString name = table.isEmpty() ? QString::fromLatin1(DEFAULT_TABLE) : table;
    const QString cacheKey = language + u'/' + name;
    auto found = tables_.find(cacheKey);
    if (found != tables_.end()) return found->second;
    StringsTable loaded;
    if (hasLocalization(language) && !name.contains(u'/')) {
        const QString path =
            pathForResource(name, QStringLiteral("strings"), language + QStringLiteral(".lproj"));
        if (!path.isEmpty()) {
            QString error;
            std::optional<StringsTable> read = loadCheckedTable(path, &error);
            if (read) {
                loaded = std::move(*read);
            } else {
                UiLog::log("Bundle::cachedTable",
                           QStringLiteral("cannot read %1: %2").arg(path, error));
            }
        }
    }
    return tables_.emplace(cacheKey, std::move(loaded)).first->second;
}

StringsTable Bundle::table(const QString& table, const QString& language) const {
    return cachedTable(table, language);
}

QString Bundle::localizedString(const QString& key, const QString& fallback,
                                const QString& table) const {
    if (!table.isEmpty()) return localizedString(key, fallback, table, lookupLanguage());
    if (defaultTable_ == nullptr) defaultTable_ = &cachedTable(QString(), lookupLanguage());
    auto found = defaultTable_->constFind(key);
    if (found != defaultTable_->constEnd()) return found.value();
    return fallback.isEmpty() ? key : fallback;
}

QString Bundle::localizedString(const QString& key, const QString& fallback, const QString& table,
                                const QString& language) const {
    const StringsTable& strings = cachedTable(table, language);
    auto found = strings.constFind(key);
    if (found != strings.constEnd()) return found.value();
    return fallback.isEmpty() ? key : fallback;
}

}  // namespace fnd
