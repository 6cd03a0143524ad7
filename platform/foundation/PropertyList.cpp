/*
 * Turns property-list XML into nested QVariants by recursive descent over a streaming reader.
 * PlistReader::document() finds the plist element and hands its child to value(), which recurses
 * through dictionary() and array(). A failure at any depth is put in failure_, which the loops
 * test, so the whole parse stops and no partial result is returned.
 */
#include "PropertyList.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QXmlStreamReader>

namespace fnd {

namespace {

// Nesting deeper than this is refused rather than followed.
constexpr int kMaxPlistDepth = 64;

class PlistReader {
public:
    explicit PlistReader(const QByteArray& xml) : xml_(xml) {}

    QVariant document(QString* error) {
        QVariant result;
        bool inside = false;
        while (!xml_.atEnd() && failure_.isEmpty()) {
            QXmlStreamReader::TokenType token = xml_.readNext();
            if (token != QXmlStreamReader::StartElement) continue;
            if (!inside) {
                if (xml_.name() != u"plist") {
                    failure_ = QStringLiteral("the top element is not <plist>");
                    break;
                }
                inside = true;
                continue;
            }
            // value() has consumed everything inside the first value, so another start element
            // here is a sibling of it. An empty string element still counts as a value, since a
            // QVariant holding an empty QString is valid.
            if (result.isValid()) {
                failure_ = QStringLiteral("more than one value in <plist>");
                break;
            }
            result = value(0);
        }
        // An XML error can end the inner loops without setting failure_, leaving a partial value
        // in result. This check turns that into a failure.
        if (failure_.isEmpty() && xml_.hasError()) failure_ = xml_.errorString();
        if (failure_.isEmpty() && !result.isValid()) failure_ = QStringLiteral("no value");
        if (!failure_.isEmpty()) {
            if (error != nullptr) *error = failure_;
            return QVariant();
        }
        return result;
    }

private:
    // At a start element: its value, with the reader after its end element.
    QVariant value(int depth) {
        // The top value has depth 0, so depth 64 is still read and 65 is refused. The limit bounds
        // the recursion, and with it the stack a document can use.
        if (depth > kMaxPlistDepth) {
            failure_ = QStringLiteral("nested too deeply");
            return QVariant();
        }
        const QString name = xml_.name().toString();
        if (name == u"dict") return dictionary(depth);
        if (name == u"array") return array(depth);
        if (name == u"true" || name == u"false") {
            xml_.skipCurrentElement();
            return QVariant(name == u"true");
        }
        // Strings are kept exactly as read, while numbers and dates are trimmed first. An element
        // with an unknown name also comes through here and ends at the failure below.
        const QString text = xml_.readElementText();
        if (name == u"string") return text;
        if (name == u"integer") {
            bool ok = false;
            qlonglong number = text.trimmed().toLongLong(&ok);
            if (ok) return number;
        } else if (name == u"real") {
            bool ok = false;
            double number = text.trimmed().toDouble(&ok);
            if (ok) return number;
        } else if (name == u"date") {
            QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (date.isValid()) return date.toUTC();
        } else if (name == u"data") {
            // Strict decoding refuses white space, so the line breaks and indentation usual in
            // these files are removed first: AQ, a line break and ID become AQID, which gives the
            // bytes 1, 2, 3.
            auto decoded =
                QByteArray::fromBase64Encoding(text.toLatin1().simplified().replace(' ', ""),
                                               QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) return *decoded;
        }
        failure_ = QStringLiteral("bad <%1> value").arg(name);
        return QVariant();
    }

    QVariant dictionary(int depth) {
        QVariantMap map;
        QString key;
        bool haveKey = false;
        // Returns false at the dictionary's own end tag, which leaves the reader where the
        // caller's loop expects it.
        while (failure_.isEmpty() && xml_.readNextStartElement()) {
            if (xml_.name() == u"key") {
                if (haveKey) failure_ = QStringLiteral("a key without a value");
                key = xml_.readElementText();
                haveKey = true;
                continue;
            }
            if (!haveKey) {
                failure_ = QStringLiteral("a value without a key");
                break;
            }
            QVariant item = value(depth + 1);
            if (!failure_.isEmpty()) break;
            // A repeated key keeps its last value. Clearing haveKey afterwards makes the next
            // element have to be a key.
            map.insert(key, item);
            haveKey = false;
        }
        // Catches a key that is the last thing in the dictionary; two keys in a row are caught in
        // the loop.
        if (haveKey && failure_.isEmpty()) failure_ = QStringLiteral("a key without a value");
        return map;
    }

    QVariant array(int depth) {
        QVariantList list;
        while (failure_.isEmpty() && xml_.readNextStartElement()) {
            QVariant item = value(depth + 1);
            if (!failure_.isEmpty()) break;
            list.append(item);
        }
        return list;
    }

    QXmlStreamReader xml_;
    QString failure_;
};

}  // namespace

QVariant PropertyList::parse(const QByteArray& xml, QString* error) {
    return PlistReader(xml).document(error);
}

QVariant PropertyList::read(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) *error = file.errorString();
        return QVariant();
    }
    return parse(file.readAll(), error);
}

}  // namespace fnd
