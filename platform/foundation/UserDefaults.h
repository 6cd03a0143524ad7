#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <memory>

#include "platform/foundation/Observable.h"

class QSettings;

namespace fnd {

// The user defaults of one application, kept as a QSettings INI file at
// $XDG_CONFIG_HOME/<app>/<app>.conf (~/.config when the variable is unset or
// not absolute). The folder is made 0700 and the file is kept 0600.
//
// Reads give the stored value, else the initial value (registered from the
// bundle's "PreferenceDefaults.plist"), else nothing: an empty string, NO,
// 0. Every key is observable by its name (ObservableObject), and a set tells
// the key's observers. A file that cannot be read (damaged) is left alone and
// the defaults answer, with a log line; sets then stay in memory.
//
// Main thread only (the observers' rule); the file may be read by another
// process after synchronize().
class UserDefaults : public ObservableObject {
public:
    // For `configHome`: the XDG folder as above.
    explicit UserDefaults(const QString& appName, const QString& configHome = QString());
    ~UserDefaults() override;

    // The application's defaults, made on first use for its name.
    static UserDefaults& standard();
    static QString configHomeFromEnvironment();

    const QString& filePath() const { return path_; }
    bool fileUsable() const { return usable_; }

    void registerInitialValues(const QVariantMap& values);
    // Reads a property list of initial values; false (and a log line) when
    // it cannot be read.
    bool registerInitialValuesFromFile(const QString& plistPath);

    QVariant valueForKey(const QString& key) const override;
    QVariant objectForKey(const QString& key) const { return valueForKey(key); }
    QString stringForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    qlonglong integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void removeObject(const QString& key);
    // Writes the file now (sets are also written on their own in time).
    bool synchronize();

private:
    void keepPrivate();

    QString path_;
    std::unique_ptr<QSettings> settings_;
    QVariantMap initial_;
    QVariantMap memory_;
    bool usable_ = true;
};

}  // namespace fnd
