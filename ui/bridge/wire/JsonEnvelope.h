#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <optional>

// The envelope of every exchange with the core: the command text the
// interface sends, and the event and response texts the core delivers, parsed
// once at the edge. Parsed messages are immutable after construction, so one
// made on the delivery thread may be read on the main thread.
namespace bridge {

// Builds command texts; stateless, any thread.
class JSONWrapper {
public:
    // {"appID","seqN","command","params"} and "appData" when given (an
    // undefined value means none), compact UTF-8. None when a precondition
    // fails (reported through the assertion handler and logged at error) or
    // when a value cannot be written as strict JSON (a non-finite number).
    static std::optional<QByteArray> commandString(
        const QString& command, qint64 appID, qint64 sequenceNumber, const QJsonObject& parameters,
        const QJsonValue& appData = QJsonValue::Undefined);
};

// A parsed message: the top-level object, or none when the text was not one.
class JSONObject {
public:
    virtual ~JSONObject() = default;

    bool hasDictionary() const { return dictionary_.has_value(); }
    // The object, empty when there is none.
    const QJsonObject& dictRepresentation() const;
    // The value of a top-level key; undefined when absent.
    QJsonValue value(const QString& key) const;
    QJsonValue details() const { return value(QStringLiteral("details")); }
    // "seqN" as an exact integer; 0 when absent or not a number.
    qint64 sequenceNumber() const;
    // "event" for events (responses override with "command"); empty when absent.
    virtual QString stringRepresentation() const;
    virtual bool isValid() const { return false; }
    QString description() const;
    QString debugDescription() const;

protected:
    JSONObject() = default;
    // Parses the text; returns the parser's complaint when it gave no object.
    std::optional<QString> parse(const QByteArray& text);

private:
    std::optional<QJsonObject> dictionary_;
};

class JSONEvent : public JSONObject {
public:
    // Parses; an unparsable text logs one error line quoting it. The name and
    // the validity are read once, here: every delivery asks for both.
    explicit JSONEvent(const QByteArray& text);
    // Valid: an object with object "details", non-empty string "event", number "seqN".
    bool isValid() const override { return valid_; }
    QString stringRepresentation() const override { return event_; }

private:
    QString event_;
    bool valid_ = false;
};

class JSONResponse : public JSONObject {
public:
    // `command` is the name the channel delivered, kept as given.
    JSONResponse(const QByteArray& text, const QString& command);
    // Valid: an object with object "result", number "appID", number "seqN"
    // (read once, at construction).
    bool isValid() const override { return valid_; }
    QJsonValue result() const { return value(QStringLiteral("result")); }
    // "returnValue" inside "result" as a boolean; false when absent.
    bool returnValue() const;
    QJsonValue appData() const { return value(QStringLiteral("appData")); }
    QString stringRepresentation() const override;
    const QString& command() const { return command_; }

private:
    const QString command_;
    bool valid_ = false;
};

// The compact text of a JSON value, for log lines.
QString jsonText(const QJsonValue& value);
// Whether every number in the value is finite (strict JSON can write it).
bool isStrictJson(const QJsonValue& value);

}  // namespace bridge
