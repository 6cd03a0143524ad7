#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <memory>
#include <vector>

#include "ui/bridge/records/ConferenceEntry.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/wire/ChatRecords.h"
#include "ui/bridge/wire/CoreRecords.h"

// What the bridge's notifications carry. The centre's object is an identity
// only, so a notification whose object is a value (a record, a number, a
// text) carries it in the user information under PAYLOAD_KEY; a notification
// about the handler has the handler as object and no payload.
namespace bridge {

inline constexpr const char* PAYLOAD_KEY = "object";

// The object of "RequestErrorInfoAlert": which alert, and the service's
// result code as text (or "").
struct ErrorInfo {
    enum Type {
        TONE_ONLY = 0,
        DELETE_RECENTS = 1,
        REFRESH_RECENTS = 2,
        REFRESH_CONTACTS = 3,
        DIAL_CALL = 4,
        START_RECORDING = 5,
        STOP_RECORDING = 6,
        MUTE_OTHERS = 7,
        MUTE_PARTICIPANT = 8,
    };
    int ErrorInfoType = TONE_ONLY;
    QString ErrorData;
};

struct SoftwareUpdateDownloadStatus {
    QString status;
    qint64 percentComplete = 0;
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
};

// A redirect the core asked for, kept until the line ends redirected; the
// call manager dials it.
struct MakeCallRedirect {
    QString dialString;
    QString ctx;
};

using ContactList = std::vector<ContactEntry::Ref>;

template <class T>
QVariant payload(std::shared_ptr<const T> value) {
    return QVariant::fromValue(std::move(value));
}

}  // namespace bridge

Q_DECLARE_METATYPE(std::shared_ptr<const bridge::ErrorInfo>)
Q_DECLARE_METATYPE(std::shared_ptr<const bridge::SoftwareUpdateDownloadStatus>)
Q_DECLARE_METATYPE(std::shared_ptr<const bridge::SoftwareUpdateRequest>)
Q_DECLARE_METATYPE(std::shared_ptr<const bridge::SoftwareUpdateReady>)
Q_DECLARE_METATYPE(std::shared_ptr<const bridge::MakeCallRedirect>)
Q_DECLARE_METATYPE(std::shared_ptr<const bridge::CoreLogInTypesNotification>)
Q_DECLARE_METATYPE(std::shared_ptr<const bridge::KvJsonObject>)
Q_DECLARE_METATYPE(std::shared_ptr<const bridge::ContactList>)
Q_DECLARE_METATYPE(bridge::ParticipantEntry::Ref)
Q_DECLARE_METATYPE(bridge::ConferenceEntry::Ref)
