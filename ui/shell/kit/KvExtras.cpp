#include "KvExtras.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QPointer>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cmath>
#include <string>

#include "platform/foundation/Digest.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UiLog.h"
#include "platform/loginitems/LoginItems.h"
#include "ui/shell/kit/KitHost.h"

namespace kit {

namespace {

// The characters the URL escaping leaves as they are besides letters, digits
// and "-._~": the reserved delimiters, '%' and '#'.
constexpr const char* kLegalInUrl = "!#$%&'()*+,/:;=?@[]";

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            return true;
        default:
            return false;
    }
}

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool isMap(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

QString describe(const QVariant& value);

QString describeJsonish(const QVariant& value) {
    QJsonDocument document;
    if (isMap(value)) {
        document = QJsonDocument(QJsonObject::fromVariantMap(value.toMap()));
    } else {
        document = QJsonDocument(QJsonArray::fromVariantList(value.toList()));
    }
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QString describe(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("<null>");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isList(value) || isMap(value)) return describeJsonish(value);
    return value.toString();
}

// The mismatch line, through the kit's host on the main thread and straight
// to the interface's log elsewhere (the host is main-thread only).
void logMismatch(const char* method, const QString& key, const char* kind, const QVariant& value) {
    const QString message = key + QStringLiteral(" is not ") + QString::fromLatin1(kind) +
                            QStringLiteral(", obj=") + describe(value);
    if (QCoreApplication::instance() != nullptr && fnd::MainQueue::isMainThread()) {
        KitHost::current().log(method, message);
    } else {
        fnd::UiLog::log(method, message);
    }
}

template <typename Accept>
std::optional<QVariant> typedRead(const QVariantMap& map, const QString& key, const char* method,
                                  const char* kind, Accept accept) {
    const auto found = map.constFind(key);
    if (found == map.constEnd()) return std::nullopt;
    if (!accept(*found)) {
        logMismatch(method, key, kind, *found);
        return std::nullopt;
    }
    return *found;
}

// The JSON value of a QVariant tree, or false with the reason for a value
// JSON cannot hold (QJsonValue would turn those into null silently).
bool toJson(const QVariant& value, QJsonValue& out, QString& why) {
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
        out = QJsonValue(QJsonValue::Null);
        return true;
    }
    if (isMap(value)) {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            QJsonValue element;
            if (!toJson(it.value(), element, why)) return false;
            object.insert(it.key(), element);
        }
        out = object;
        return true;
    }
    if (isList(value)) {
        QJsonArray array;
        for (const QVariant& item : value.toList()) {
            QJsonValue element;
            if (!toJson(item, element, why)) return false;
            array.append(element);
        }
        out = array;
        return true;
    }
    if (value.typeId() == QMetaType::QString) {
        out = value.toString();
        return true;
    }
    if (value.typeId() == QMetaType::Bool) {
        out = value.toBool();
        return true;
    }
    if (isNumber(value)) {
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            const double number = value.toDouble();
            if (!std::isfinite(number)) {
                why = QStringLiteral("Invalid number value (") + QString::number(number) +
                      QStringLiteral(") in JSON write");
                return false;
            }
            out = number;
        } else if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
            out = value.toDouble();
        } else {
            out = value.toLongLong();
        }
        return true;
    }
    why = QStringLiteral("Invalid type in JSON write (") + QString::fromLatin1(value.typeName()) +
          u')';
    return false;
}

QString jsonText(const QVariant& root, bool pretty) {
    QJsonValue value;
    QString why;
    if (!toJson(root, value, why)) {
        const QString message = QStringLiteral("jsonStringWithPrettyPrint: error: ") + why;
        if (QCoreApplication::instance() != nullptr && fnd::MainQueue::isMainThread()) {
            KitHost::current().log("jsonStringWithPrettyPrint:", message);
        } else {
            fnd::UiLog::log("jsonStringWithPrettyPrint:", message);
        }
        return QStringLiteral("{}");
    }
    const QJsonDocument document =
        value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(
        document.toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact));
}

LoginItems::Target loginTarget() {
    LoginItems::Target target;
    target.productName = QCoreApplication::applicationName().toStdString();
    target.arguments = {KvExtras::LOGIN_HIDDEN_ARGUMENT};
    return target;
}

// Keeps an accessory's distance to the right edge of its window.
class RightPin : public QObject {
public:
    RightPin(QWidget* window, QWidget* view)
        : QObject(view), window_(window), view_(view), distance_(window->width() - view->x()) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize && view_ != nullptr)
            view_->move(window_->width() - distance_, view_->y());
        return false;
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> view_;
    int distance_;
};

}  // namespace

namespace KvExtras {

QString trim(const QString& text) {
    return text.trimmed();
}

QString trimmedStringFromString(const QString& text) {
    return text.isNull() ? QString() : text.trimmed();
}

bool containsSubstring(const QString& text, const QString& substring) {
    return !substring.isEmpty() && text.contains(substring, Qt::CaseSensitive);
}

QString stringByFullyEscapingForURL(const QString& text) {
    QString escaped = QString::fromLatin1(text.toUtf8().toPercentEncoding(kLegalInUrl));
    escaped.replace(u'&', QStringLiteral("%26"));
    escaped.replace(u'=', QStringLiteral("%3D"));
    escaped.replace(u'?', QStringLiteral("%3F"));
    return escaped;
}

QString md5String(const QString& text) {
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    return fnd::md5Hex(bytes).toUpper();
}

bool isNumeric(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace()) ++at;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
    // Any digit other than zero makes the value non-zero (a value beyond the
    // integer range saturates, so stays non-zero).
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        if (text[at] != u'0') return true;
    }
    return false;
}

int systemWidth(const QString& text) {
    return QFontMetrics(QApplication::font()).horizontalAdvance(text) + 10;
}

QVariant objectAtIndexSafely(const QVariantList& list, qsizetype index) {
    if (index < 0 || index >= list.size()) return QVariant();
    return list.at(index);
}

bool similarToArray(const QVariantList& list, const QVariantList& other) {
    if (list.size() != other.size()) return false;
    for (const QVariant& item : list) {
        if (!other.contains(item)) return false;
    }
    return true;
}

std::optional<QVariantList> arrayForKey(const QVariantMap& map, const QString& key) {
    const auto value = typedRead(map, key, "arrayForKey:", "an array", isList);
    if (!value) return std::nullopt;
    return value->toList();
}

std::optional<QVariantMap> dictionaryForKey(const QVariantMap& map, const QString& key) {
    const auto value = typedRead(map, key, "dictionaryForKey:", "a dictionary", isMap);
    if (!value) return std::nullopt;
    return value->toMap();
}

std::optional<QVariant> numberForKey(const QVariantMap& map, const QString& key) {
    return typedRead(map, key, "numberForKey:", "a number", isNumber);
}

std::optional<QString> stringForKey(const QVariantMap& map, const QString& key) {
    const auto value = typedRead(map, key, "stringForKey:", "a string", [](const QVariant& item) {
        return item.typeId() == QMetaType::QString;
    });
    if (!value) return std::nullopt;
    return value->toString();
}

QString jsonStringWithPrettyPrint(const QVariantMap& map, bool pretty) {
    return jsonText(QVariant(map), pretty);
}

QString jsonStringWithPrettyPrint(const QVariantList& list, bool pretty) {
    return jsonText(QVariant(list), pretty);
}

QString createTemporaryDirectory() {
    const QString path = QDir(QDir::tempPath()).filePath(fnd::newUuidString());
    if (!QDir().mkpath(path)) return QString();
    return path;
}

QString createTemporaryFile(const QString& name) {
    const QString folder = createTemporaryDirectory();
    if (folder.isNull()) return QString();
    return QDir(folder).filePath(name.isEmpty() ? fnd::newUuidString() : name);
}

QString displayableName(const QString& processName) {
    QString name = processName;
    name.replace(u' ', QChar(0x00A0));
    return name;
}

QString displayableAppName() {
    static const QString name = displayableName(QCoreApplication::applicationName());
    return name;
}

bool launchAtLogin() {
    return LoginItems::hasLoginItem(loginTarget());
}

void setLaunchAtLogin(bool on) {
    const LoginItems::Target target = loginTarget();
    if (on == LoginItems::hasLoginItem(target)) return;
    // Failures are logged by the login items and leave the entries as they were.
    LoginItems::setLoginItem(target, on);
}

AccessoryPin addViewToTitleBar(QWidget* window, QWidget* view, int x, int stripHeight) {
    view->setParent(window);
    view->setGeometry(x, 0, view->width(), stripHeight);
    view->show();
    view->raise();
    if (2 * x > window->width()) {
        new RightPin(window, view);
        return AccessoryPin::Right;
    }
    return AccessoryPin::Left;
}

}  // namespace KvExtras

}  // namespace kit
