/*
 * Turns chat JSON from the core into records: messages, conversations and the notifications that
 * carry them. List entries pass through a checking factory, so an invalid one is logged and left
 * out while the others are kept. A message decrypts its text while it is being built, through one
 * decryptor shared by the process, so ChatCipher::install has to run before encrypted messages are
 * parsed. Notifications are built even from unsuitable input, and their isValid() tells the caller
 * whether to use them.
 */
#include "ui/bridge/wire/ChatRecords.h"

#include <QtCore/QUrl>
#include <cmath>
#include <mutex>

#include "platform/foundation/UiLog.h"
#include "ui/bridge/wire/JsonEnvelope.h"
#include "ui/bridge/wire/TypedReads.h"

namespace bridge {

namespace {

// Held in a function, like the decryptor below, so that it is constructed on first use, even when
// that comes during static initialisation.
std::mutex& cipherMutex() {
    static std::mutex mutex;
    return mutex;
}
ChatCipher::Decryptor& installedDecryptor() {
    static ChatCipher::Decryptor decryptor;
    return decryptor;
}

QString uriOf(const QJsonObject& dictionary, const char* key) {
    return CoreMessage::fixupURI(typed::untypedString(dictionary, key));
}

// Milliseconds as a number or as numeric text; anything not above zero (NaN
// included) gives no time, and a time ahead of the clock reads as now.
std::optional<QDateTime> messageTime(const QJsonValue& value) {
    double milliseconds = 0;
    if (value.isDouble()) {
        milliseconds = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        // Blanks around the digits are accepted, but text with anything else after the number
        // gives no time.
        milliseconds = value.toString().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Written as a negated test because NaN fails every comparison: "milliseconds <= 0" would let
    // it through. Infinity is refused here too, before the clock check could turn it into now.
    if (!(milliseconds > 0) || !std::isfinite(milliseconds)) return std::nullopt;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Compared as a double before the cast: a value such as 1e300 does not fit in qint64, and
    // converting it would be undefined. It returns now instead.
    if (milliseconds >= double(now.toMSecsSinceEpoch())) return now;
    // The cast drops the fraction: 1500.9 becomes 1500, one and a half seconds after the epoch.
    return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::UTC);
}

std::vector<CoreMessage> messageList(const std::optional<QJsonArray>& array) {
    std::vector<CoreMessage> messages;
    // A missing array and an empty one give the same empty list.
    if (!array) return messages;
    for (const QJsonValue& item : *array) {
        if (auto message = CoreMessage::messageWithDict(item.toObject())) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

std::vector<CoreMessage> instantMessages(const CoreNotification& event) {
    const auto array = typed::arrayForKey(event.details(), "messages");
    // A non-empty array settles it: even if each of its entries is refused, the top level is not
    // tried. A missing or empty array falls through to it.
    if (array && !array->isEmpty()) return messageList(array);
    // An event that carries one message at its top level.
    std::vector<CoreMessage> messages;
    if (auto message = CoreMessage::messageWithDict(event.dictionary())) {
        messages.push_back(std::move(*message));
    }
    return messages;
}

std::vector<CoreConversation> conversationList(const std::optional<QJsonArray>& array) {
    std::vector<CoreConversation> conversations;
    if (!array) return conversations;
    for (const QJsonValue& item : *array) {
        // An item that is not an object turns into an empty one here and is dropped for want of an
        // id.
        if (auto conversation = CoreConversation::coreConversationWithDictionary(item.toObject())) {
            conversations.push_back(std::move(*conversation));
        }
    }
    return conversations;
}

}  // namespace

void ChatCipher::install(Decryptor decryptor) {
    std::lock_guard<std::mutex> guard(cipherMutex());
    // Replaces the earlier decryptor; installing an empty function brings back passing text
    // through unchanged.
    installedDecryptor() = std::move(decryptor);
}

QString ChatCipher::decrypt(const QString& text) {
    Decryptor decryptor;
    {
        std::lock_guard<std::mutex> guard(cipherMutex());
        // Copied under the lock and called outside it, so a slow decryptor does not block other
        // threads and one that calls back into ChatCipher does not deadlock. A call already under
        // way may still use the old function after install() returns, so what it captures must
        // live that long.
        decryptor = installedDecryptor();
    }
    return decryptor ? decryptor(text) : text;
}

QString CoreMessage::fixupURI(const QString& uri) {
    QString text = QUrl::fromPercentEncoding(uri.toUtf8()).trimmed();
    if (text.startsWith('"')) {
        // A quoted name splits into an empty part, the name and the rest. A single unmatched quote
        // gives two parts, and the text stays as it was.
        const QStringList parts = text.split('"');
        // The address after a quoted display name, without the blank that
        // usually separates the two (left in, it would keep the brackets).
        if (parts.size() >= 3) text = parts[2].trimmed();
    }
    if (text.startsWith('<')) text.remove('<');
    if (text.endsWith('>')) text.remove('>');
    // Matches this lower-case scheme alone; an address that starts with "sips:" keeps its prefix.
    if (text.startsWith("sip:")) text.remove("sip:");
    return text;
}

// Accepts any dictionary; messageWithDict() does the refusing. A conversationType other than
// exactly "MEETING", a missing one included, counts as 0. The message is decrypted before it is
// trimmed, so the decryptor gets the text untouched and the blanks removed are those of the plain
// text.
CoreMessage::CoreMessage(const QJsonObject& dictionary)
    : KvJsonObject(dictionary),
      conversationID_(typed::untypedString(dictionary, "conversationID")),
      conversationType_(typed::untypedString(dictionary, "conversationType") == "MEETING" ? 1 : 0),
      sourceUri_(uriOf(dictionary, "sourceUri")),
      sourceDisplayName_(typed::untypedString(dictionary, "sourceDisplayName")),
      destinationUri_(uriOf(dictionary, "destinationUri")),
      destinationDisplayName_(typed::untypedString(dictionary, "destinationDisplayName")),
      contentType_(typed::untypedString(dictionary, "contentType")),
      message_(typed::trim(ChatCipher::decrypt(typed::untypedString(dictionary, "message")))),
      timestamp_(messageTime(dictionary.value("timestamp"))) {}

std::optional<CoreMessage> CoreMessage::messageWithDict(const QJsonObject& dictionary) {
    CoreMessage message(dictionary);
    if (!message.isValid()) {
        // Logs the dictionary as it was received, so an encrypted message appears here in its
        // encrypted form.
        fnd::UiLog::log(
            "+[CoreMessage messageWithDict:]",
            QStringLiteral("invalid CoreMessage dictionary: %1").arg(jsonText(dictionary)));
        return std::nullopt;
    }
    return message;
}

// The type is kept as the raw JSON value, so conversationType() can still log exactly what came
// when it is not a known one.
CoreConversation::CoreConversation(const QJsonObject& dictionary)
    : KvJsonObject(dictionary),
      id_(typed::untypedString(dictionary, "id")),
      name_(typed::untypedString(dictionary, "name")),
      type_(dictionary.value("conversationType")) {}

std::optional<CoreConversation> CoreConversation::coreConversationWithDictionary(
    const QJsonObject& dictionary) {
    CoreConversation conversation(dictionary);
    if (!conversation.isValid()) {
        fnd::UiLog::log(
            "+[CoreConversation coreConversationWithDictionary:]",
            QStringLiteral("invalid CoreConversation dictionary: %1").arg(jsonText(dictionary)));
        return std::nullopt;
    }
    return conversation;
}

std::optional<CoreConversation> CoreConversation::coreConversationWithID(const QString& id) {
    // Checked here so that an empty id returns quietly, without the log line the factory would
    // write.
    if (id.isEmpty()) return std::nullopt;
    // The record has an id but no type: it passes isValid(), yet conversationType() logs the type
    // as unexpected and answers 0.
    return coreConversationWithDictionary(QJsonObject{{"id", id}});
}

// Uses the same numbers as CoreMessage, 0 for standard and 1 for a meeting. An unknown type also
// gives 0, with a log line at each call.
qint16 CoreConversation::conversationType() const {
    if (type_.isString() && type_.toString() == "STANDARD") return 0;
    if (type_.isString() && type_.toString() == "MEETING") return 1;
    fnd::UiLog::log("-[CoreConversation conversationType]",
                    QStringLiteral("Chat conversation received with unexpected type of: %1")
                        .arg(jsonText(type_)));
    return 0;
}

bool CoreConversation::isValid() const {
    if (id_.isEmpty()) return false;
    const bool meeting = type_.isString() && type_.toString() == "MEETING";
    // The prefix is demanded of meetings alone: "contact:42" passes with any type, while "42"
    // passes unless the type is "MEETING".
    return !meeting || id_.startsWith("contact:");
}

QString CoreConversation::description() const {
    return QStringLiteral("<CoreConversation> id=%1").arg(id_);
}

// The base class is initialised before messages_, so instantMessages() may read the event through
// *this; it must not touch members of this class, which are not built yet.
CoreOnInstantMsgReceived::CoreOnInstantMsgReceived(const QJsonObject& dictionary)
    : CoreNotification(dictionary), messages_(instantMessages(*this)) {}
CoreOnInstantMsgReceived::CoreOnInstantMsgReceived(const QByteArray& text)
    : CoreNotification(text), messages_(instantMessages(*this)) {}

// A type that is missing or not text becomes empty, which isValid() then refuses. The
// conversations are parsed regardless.
CoreSyncConversationsNotification::CoreSyncConversationsNotification(const QJsonObject& dictionary)
    : CoreNotification(dictionary),
      type_(typed::stringForKey(details(), "type").value_or(QString())),
      conversations_(conversationList(typed::arrayForKey(details(), "conversations"))) {}
CoreSyncConversationsNotification::CoreSyncConversationsNotification(const QByteArray& text)
    : CoreNotification(text),
      type_(typed::stringForKey(details(), "type").value_or(QString())),
      conversations_(conversationList(typed::arrayForKey(details(), "conversations"))) {}

bool CoreSyncConversationsNotification::isValid() const {
    // An empty conversation list is still valid; the event name and a type are enough.
    return event() == "syncConversationsNotification" && !type_.isEmpty();
}

// Shared by events that differ in name alone. The name is not checked here but in isValid(), so a
// wrong event still gives an object. The participants key is looked for first, so arrayForKey() is
// not asked about an absent one; without a usable array the list is empty.
CoreConversationIdNotification::CoreConversationIdNotification(const QJsonObject& dictionary,
                                                               const char* eventName)
    : CoreNotification(dictionary),
      eventName_(eventName),
      id_(typed::untypedString(details(), "id")),
      error_(typed::untypedString(details(), "error")),
      type_(typed::untypedString(details(), "type")),
      participants_(details().contains("participants")
                        ? typed::arrayForKey(details(), "participants").value_or(QJsonArray())
                        : QJsonArray()) {}

bool CoreConversationIdNotification::isValid() const {
    // An error does not make it invalid: a notification with an id and an error passes, so callers
    // have to look at the error themselves.
    return event() == QLatin1String(eventName_) && !id_.isEmpty();
}

// Takes messages from the array in the details alone, with no fallback to the top level as in
// CoreOnInstantMsgReceived.
CoreGetConversationNotification::CoreGetConversationNotification(const QJsonObject& dictionary)
    : CoreConversationIdNotification(dictionary, "getConversationNotification"),
      messages_(messageList(typed::arrayForKey(details(), "messages"))) {}

QString CoreGetConversationResponse::ID() const {
    // Read from the result at each call, unlike the ids above, which are stored when the object is
    // built.
    return typed::untypedString(result(), "id");
}

}  // namespace bridge
