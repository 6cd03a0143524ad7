#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>

namespace fnd {

// Reads an XML property list ("Info.plist", "PreferenceDefaults.plist"):
//   dict -> QVariantMap, array -> QVariantList, string -> QString,
//   integer -> qlonglong, real -> double, true/false -> bool,
//   date -> QDateTime (UTC), data -> QByteArray (base64 in the file).
// A malformed document, or one whose top element is not one value inside
// <plist>, gives an invalid QVariant and the reason in `error`.
class PropertyList {
public:
    static QVariant parse(const QByteArray& xml, QString* error = nullptr);
    static QVariant read(const QString& path, QString* error = nullptr);
};

}  // namespace fnd
