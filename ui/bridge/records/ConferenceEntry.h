#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <vector>

#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/SnapshotCell.h"
#include "ui/bridge/wire/CoreRecords.h"

// A conference as the core reports it, with its participants, and the
// participants the call manager makes for its own calls.
//
// Conference dictionary: "id" "dialstring" "name" "displayName" "extension"
// "recordingParticipantDisplayName" texts; "start_timestamp" unsigned;
// "callEscalationEnabled" "kickEnabled" "recordingEnabled" "isPublicRoom"
// "isActive" "isRecording" "muteAllEnabled" "muteAll" flags; "meeting" a
// contact dictionary; "participants" an array of participant dictionaries:
// "id" "displayName" "dialstring" "endpointDescription"
// "invitedByParticipantId" "terminationReason" texts; "protocol" SIP 1 |
// H323 2 | KVC 3 | else 0; "platform" WIN 1 | OSX 2 | ANDROID 3 |
// IOS_IPHONE 4 | IOS_IPAD 5 | else 0; "status" (the State table);
// "mediaChannels" channel states; "PDS_API_version" integer; "isRinging"
// "isLocalDevice" "isSelf" "isGuest" "isRecording" "muteEnabled" "mute" flags.
//
// Threads: each record is a stable object whose settable fields form an
// immutable snapshot swapped whole; a conference report builds a new record
// (on the delivery thread) that replaces the old one. The conference owns its
// participants; a participant holds its conference weakly, so the pair goes
// when the last holder lets go. Commands, logs and the refusal tone: main
// thread only.
namespace bridge {

class ConferenceEntry;

class ParticipantEntry {
public:
    enum State {
        NO_STATE = 0,
        NOT_CONNECTED = 1,
        PRE_CONNECTED = 2,
        WAITING_CALL_LEG = 3,
        ADD_REQUESTED = 4,
        SEARCHING = 5,
        CONNECTED = 6,
        TERMINATING = 7,
        TERMINATED = 8,
        MIGRATED = 9,
    };
    struct Data {
        QString ID, DisplayName, Dialstring, EndpointDescription, InvitedBy;
        int Protocol = 0, State = NO_STATE, Platform = 0, PDS_API_version = 0;
        bool IsRinging = false, IsLocalDevice = false, IsSelf = false, IsGuest = false;
        bool IsIncoming = false, IsRecording = false, IsMuteAllEnabled = false, IsAllMuted = false;
        std::shared_ptr<const CoreMediaChannels> MediaChannels;
        std::weak_ptr<ConferenceEntry> conference;
        ContactEntry::Ref contact;
        std::optional<QString> failedReason;
        QString type = QStringLiteral("video");
    };
    using Ref = std::shared_ptr<ParticipantEntry>;

    static Ref withDictionary(const QJsonObject& dictionary,
                              const std::shared_ptr<ConferenceEntry>& conference);
    // A call of the call manager: line status and dial string of the line
    // (none: state 1), the contact given or found by the dial string.
    static Ref forCall(std::optional<int> lineStatus, const QString& lineDialString,
                       const QString& lineDisplayName, ContactEntry::Ref contact,
                       const QString& type);
    static Ref asRecordingParticipant(const QString& name);
    explicit ParticipantEntry(Data data) : data_(std::make_shared<const Data>(std::move(data))) {}

    std::shared_ptr<const Data> data() const { return data_.load(); }
    template <class F>
    void update(F&& change) {
        data_.update(std::forward<F>(change));
    }
    std::shared_ptr<ConferenceEntry> conference() const { return data()->conference.lock(); }

    bool isValid() const;
    QString name() const;
    QString number() const;
    QString getExtendedDisplayName() const;
    QString displayableName() const;
    QString displayableNumber() const;
    QString displayableState() const;
    QString displayableDirection() const;
    QString displayableTypeImageString() const;
    QString displayableTypeImageForIncomingString() const;

    bool isStateConnecting() const;
    bool isStateConnected() const { return data()->State == CONNECTED; }
    bool isStateTerminating() const { return data()->State == TERMINATING; }
    bool isStateTerminated() const { return data()->State == TERMINATED; }
    bool isStateDialing() const;
    bool isStateIncoming() const;
    bool isVoice() const;
    bool isData() const;
    bool isVideo() const;
    bool isPresenting() const;
    bool matchesParticipant(const ParticipantEntry& other) const;

    void terminate();
    void toggleMuteAll();
    void promoteToVideo();
    void promoteToVoice();

    static int stateForStatus(const QString& status);

private:
    SnapshotCell<Data> data_;
};

class ConferenceEntry : public std::enable_shared_from_this<ConferenceEntry> {
public:
    struct Data {
        QString ID, Dialstring, Name, DisplayName, Extension, RecordingParticipantDisplayName;
        quint64 StartTimestamp = 0;
        bool CallEscalationEnabled = false, KickEnabled = false, RecordingEnabled = false;
        bool IsPublicRoom = false, IsActive = false, IsRecording = false;
        bool IsMuteAllEnabled = false, IsAllMuted = false, IsAllOthersAllMuted = false;
        std::vector<ParticipantEntry::Ref> Participants;
        ParticipantEntry::Ref SelfParticipant;
        int ParticipantsCount = 0;
        ContactEntry::Ref MeetingContact;
    };
    using Ref = std::shared_ptr<ConferenceEntry>;

    static Ref withDictionary(const QJsonObject& dictionary);
    ConferenceEntry() : data_(std::make_shared<const Data>()) {}

    std::shared_ptr<const Data> data() const { return data_.load(); }
    template <class F>
    void update(F&& change) {
        data_.update(std::forward<F>(change));
    }
    const QString ID() const { return data()->ID; }

    int SelfState() const;
    // Main thread: resolved from the second participant on first use.
    ContactEntry::Ref MeetingContact();
    bool participantsSupportPresentation() const;
    std::optional<QString> getP2PRemoteParticipantExtendedDisplayName() const;
    void muteAll(bool muted);
    void toggleMuteAll() { muteAll(!data()->IsAllMuted); }
    QString description() const;

private:
    SnapshotCell<Data> data_;
};

}  // namespace bridge
