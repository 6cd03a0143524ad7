#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "ui/bridge/wire/CoreRecords.h"

// The chat vocabulary of the channel: one message, one conversation, and a
// read-only wrapper per chat event and response. Decoded at construction.
namespace bridge {

// The core's string decryption, which the hosting installs while a core is
// up; without one, texts pass unchanged. Any thread.
class ChatCipher {
public:
    using Decryptor = std::function<QString(const QString&)>;
    static void install(Decryptor decryptor);
    static QString decrypt(const QString& text);
};

class CoreMessage : public KvJsonObject {
public:
    static constexpr const char* NOT_DELIVERED_BODY =
        "-x-serverMessage-messageNotSent-userNotAvailableForChat";

    explicit CoreMessage(const QJsonObject& dictionary);
    // The record when it is valid; otherwise none, with one log line.
    static std::optional<CoreMessage> messageWithDict(const QJsonObject& dictionary);
    // Percent escapes undone, a quoted display name and the angle brackets
    // and "sip:" scheme taken off.
    static QString fixupURI(const QString& uri);

    bool isValid() const override { return !sourceUri_.isEmpty() && !destinationUri_.isEmpty(); }
    bool isSent() const { return sourceUri_ == "contact:self"; }
    bool isMessageNotDeliveredBody() const { return message_ == NOT_DELIVERED_BODY; }

    const QString& conversationID() const { return conversationID_; }
    // 1 for a meeting conversation, 0 for one-to-one.
    qint16 conversationType() const { return conversationType_; }
    const QString& sourceUri() const { return sourceUri_; }
    const QString& sourceDisplayName() const { return sourceDisplayName_; }
    const QString& destinationUri() const { return destinationUri_; }
    const QString& destinationDisplayName() const { return destinationDisplayName_; }
    const QString& contentType() const { return contentType_; }
    // Decrypted and trimmed.
    const QString& message() const { return message_; }
    // The send time, never later than when the record was made; none for a
    // missing, zero, negative or non-numeric stamp.
    const std::optional<QDateTime>& timestamp() const { return timestamp_; }

private:
    const QString conversationID_;
    const qint16 conversationType_;
    const QString sourceUri_, sourceDisplayName_, destinationUri_, destinationDisplayName_;
    const QString contentType_, message_;
    const std::optional<QDateTime> timestamp_;
};

class CoreConversation : public KvJsonObject {
public:
    explicit CoreConversation(const QJsonObject& dictionary);
    static std::optional<CoreConversation> coreConversationWithDictionary(
        const QJsonObject& dictionary);
    static std::optional<CoreConversation> coreConversationWithID(const QString& id);

    bool isValid() const override;
    const QString& ID() const { return id_; }
    const QString& name() const { return name_; }
    // 1 for "MEETING", 0 otherwise; any value but "STANDARD" and "MEETING"
    // logs a line on each call.
    qint16 conversationType() const;
    bool isMeeting() const { return conversationType() == 1; }
    bool isP2P() const { return conversationType() == 0; }
    QString description() const;

private:
    const QString id_, name_;
    const QJsonValue type_;
};

class CoreOnInstantMsgReceived : public CoreNotification {
public:
    explicit CoreOnInstantMsgReceived(const QJsonObject& dictionary);
    explicit CoreOnInstantMsgReceived(const QByteArray& text);
    bool isValid() const override { return !messages_.empty(); }
    const std::vector<CoreMessage>& messages() const { return messages_; }

private:
    const std::vector<CoreMessage> messages_;
};

class CoreSyncConversationsNotification : public CoreNotification {
public:
    explicit CoreSyncConversationsNotification(const QJsonObject& dictionary);
    explicit CoreSyncConversationsNotification(const QByteArray& text);
    bool isValid() const override;
    const QString& type() const { return type_; }
    bool isTypeInit() const { return type_ == "init"; }
    bool isTypeReset() const { return type_ == "reset"; }
    bool isTypeCreated() const { return type_ == "created"; }
    bool isTypeUpdated() const { return type_ == "updated"; }
    bool isTypeDeleted() const { return type_ == "deleted"; }
    const std::vector<CoreConversation>& conversations() const { return conversations_; }

private:
    const QString type_;
    const std::vector<CoreConversation> conversations_;
};

// The conversation events that carry an "id" in "details": valid when the
// event is the expected one and the id is not empty.
class CoreConversationIdNotification : public CoreNotification {
public:
    CoreConversationIdNotification(const QJsonObject& dictionary, const char* eventName);
    bool isValid() const override;
    const QString& ID() const { return id_; }
    const QString& error() const { return error_; }
    bool isError() const { return !error_.isEmpty(); }
    const QJsonArray& participants() const { return participants_; }
    const QString& type() const { return type_; }

private:
    const char* eventName_;
    const QString id_, error_, type_;
    const QJsonArray participants_;
};

class CoreGetConversationNotification : public CoreConversationIdNotification {
public:
    explicit CoreGetConversationNotification(const QJsonObject& dictionary);
    bool isErrorNoMoreMessages() const { return error() == "NoMoreMessages"; }
    const std::vector<CoreMessage>& messages() const { return messages_; }

private:
    const std::vector<CoreMessage> messages_;
};

struct CoreJoinConversationNotification : CoreConversationIdNotification {
    explicit CoreJoinConversationNotification(const QJsonObject& dictionary)
        : CoreConversationIdNotification(dictionary, "joinConversationNotification") {}
};
struct CoreLeaveConversationNotification : CoreConversationIdNotification {
    explicit CoreLeaveConversationNotification(const QJsonObject& dictionary)
        : CoreConversationIdNotification(dictionary, "leaveConversationNotification") {}
};
struct CoreGetConversationParticipantsNotification : CoreConversationIdNotification {
    explicit CoreGetConversationParticipantsNotification(const QJsonObject& dictionary)
        : CoreConversationIdNotification(dictionary, "getConversationParticipantsNotification") {}
};
struct CoreMeetingConversationNotification : CoreConversationIdNotification {
    explicit CoreMeetingConversationNotification(const QJsonObject& dictionary)
        : CoreConversationIdNotification(dictionary, "meetingConversationNotification") {}
    bool joined() const { return type() == "joined"; }
    bool left() const { return type() == "left"; }
};

class CoreSyncConversationsResponse : public CoreResponse {
public:
    using CoreResponse::CoreResponse;
    bool isValid() const override { return command() == "syncConversations"; }
    bool errorLoginInProgress() const { return errorAsString() == "LoginInProgress"; }
    bool errorSyncInProgress() const { return errorAsString() == "SyncInProgress"; }
    bool errorTryAgain() const { return errorLoginInProgress() || errorSyncInProgress(); }
};

class CoreGetConversationResponse : public CoreResponse {
public:
    using CoreResponse::CoreResponse;
    bool isValid() const override { return command() == "getConversation"; }
    QString ID() const;
    bool errorCommandInProgress() const { return errorAsString() == "CommandInProgress"; }
    bool errorLoginInProgress() const { return errorAsString() == "LoginInProgress"; }
    bool errorNoMoreMessages() const { return errorAsString() == "NoMoreMessages"; }
    bool errorSyncInProgress() const { return errorAsString() == "SyncInProgress"; }
};

}  // namespace bridge
