#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <map>

#include "platform/foundation/StringsFile.h"

namespace fnd {

// The application's resources, read by name from one folder: the folder in
// UNI_RESOURCE_DIR when set, else <prefix>/share/<app> beside the program
// (<prefix> being the parent of the program's folder).
//
//   Info.plist                    the information dictionary
//   PreferenceDefaults.plist      (and other resources by name and type)
//   images/<name>.png|.svg        named images (also at the top level)
//   <lang>.lproj/<table>.strings  string tables per language
//
// Localized lookups use the first of the preferred languages (set, or the
// system's) that has a folder, then "en", then "Base". A table is parsed
// once, on first use, by the strings-file parser; a translation whose format
// specifiers differ from its key's in number or kind is refused with a log
// line (the key's own text is used instead), since the interface fills
// translations in as formats.
//
// Main thread only.
class Bundle {
public:
    static constexpr const char* RESOURCE_DIR_VARIABLE = "UNI_RESOURCE_DIR";
    static constexpr const char* DEFAULT_TABLE = "Localizable";

    explicit Bundle(const QString& resourcePath);

    // The application's bundle, made on first use for the application's name.
    static Bundle& main();
    // The folder main() uses (see above) for an application name.
    static QString defaultResourcePath(const QString& appName);

    const QString& resourcePath() const { return path_; }
    // The path of "<name>.<type>" (type may be empty) in the folder or the
    // given subfolder; empty when there is no such file.
    QString pathForResource(const QString& name, const QString& type,
                            const QString& subfolder = QString()) const;
    // The path of a named image; empty when the bundle has none.
    QString pathForImageResource(const QString& name) const;

    QVariantMap infoDictionary() const;
    QVariant objectForInfoDictionaryKey(const QString& key) const;

    // The languages that have a "<lang>.lproj" folder.
    QStringList localizations() const;
    bool hasLocalization(const QString& language) const;
    void setPreferredLanguages(const QStringList& languages);
    QStringList preferredLanguages() const { return preferred_; }

    // The translation of the key in the table; `fallback` when there is none,
    // and the key itself when the fallback is empty too.
    QString localizedString(const QString& key, const QString& fallback = QString(),
                            const QString& table = QString()) const;
    // The same, from one language's folder only.
    QString localizedString(const QString& key, const QString& fallback, const QString& table,
                            const QString& language) const;

    // The table's entries that pass the format check (after loading).
    StringsTable table(const QString& table, const QString& language) const;
    // Reads a strings file into the entries that pass the format check;
    // none when the file cannot be read or parsed (the reason in `error`).
    static std::optional<StringsTable> loadCheckedTable(const QString& path, QString* error);
    // Drops (with a log line each) the entries whose translation is refused.
    static StringsTable checked(StringsTable table, const QString& source);

private:
    const StringsTable& cachedTable(const QString& table, const QString& language) const;
    QString lookupLanguage() const;

    QString path_;
    QStringList preferred_;
    // Node-based, so that references to its tables stay valid.
    mutable std::map<QString, StringsTable> tables_;
    mutable QString lookupLanguage_;
    // The default table in the lookup language: most lookups go there.
    mutable const StringsTable* defaultTable_ = nullptr;
};

}  // namespace fnd
