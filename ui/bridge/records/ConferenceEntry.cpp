/*
 * Builds participant and conference records from the core's JSON or from a local line's status,
 * and answers the questions a display asks of them: names, numbers, state texts, icons. Factories
 * fill a Data struct and publish it whole. A getter loads a snapshot and derives its answer from
 * it, often through other getters, so the state tests underlie the icon and direction answers.
 * Contacts come from the directory role and take precedence over reported texts in most getters.
 * Commands check permission or IDs in the snapshot, then go to the conference commands role.
 */
#include "ui/bridge/records/ConferenceEntry.h"

#include <QtCore/QJsonArray>

#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/RecordReads.h"

namespace bridge {

namespace {

// When readText gives no value the result is a null QString, so the text fields cannot tell a
// missing key from an empty text. Where that difference matters the key has to be tested
// separately, as for "terminationReason".
QString textOf(const QJsonObject& dictionary, const char* key) {
    return readText(dictionary.value(key)).value_or(QString());
}

bool flagOf(const QJsonObject& dictionary, const char* key) {
    return readBool(dictionary.value(key));
}

// Positions count from 1 because 0 is kept for a text that is not in the list. With {"SIP",
// "H323", "KVC"}, "KVC" gives 3 and "sip" gives 0, since the comparison is case-sensitive. The
// order of the names passed in is therefore part of the result.
int indexOf(const QString& text, std::initializer_list<const char*> names) {
    int index = 1;
    for (const char* name : names) {
        if (text == name) return index;
        ++index;
    }
    return 0;
}

// Indexed directly by ParticipantEntry::State, so a new state needs its text at the same position.
// State 6, CONNECTED, reads "Connected". The entries are lookup keys for localized(), not the
// final texts.
const char* const STATE_TEXTS[] = {
    "",           "Dialing...", "Ringing...",     "Ringing...", "Adding to conference...",
    "Ringing...", "Connected",  "Terminating...", "Terminated", "Migrated",
};

// Cuts the text at the first "_SRV": "lobby_SRV2" becomes "lobby", and a text without the marker
// comes back unchanged.
QString beforeSrv(const QString& text) {
    const int at = text.indexOf("_SRV");
    return at < 0 ? text : text.left(at);
}

// A name that is already the word for guest, translated or not, is left alone, which prevents
// "Guest (Guest)". With the untranslated format, "Ann" becomes "Ann (Guest)".
QString guestForm(const QString& name) {
    if (name == localized("Guest") || name == "Guest") return name;
    return fillFormat(localized("%@ (Guest)"), {name});
}

}  // namespace

// The list follows the State enum from value 1 on, so the position found is the state itself:
// "CONNECTED" is sixth and CONNECTED is 6. An unknown status gives 0, NO_STATE. Changing either
// order without the other would mislabel states.
int ParticipantEntry::stateForStatus(const QString& status) {
    return indexOf(status, {"NOT_CONNECTED", "PRE_CONNECTED", "WAITING_CALL_LEG", "ADD_REQUESTED",
                            "SEARCHING", "CONNECTED", "TERMINATING", "TERMINATED", "MIGRATED"});
}

ParticipantEntry::Ref ParticipantEntry::withDictionary(
    const QJsonObject& dictionary, const std::shared_ptr<ConferenceEntry>& conference) {
    Data data;
    data.ID = textOf(dictionary, "id");
    data.DisplayName = textOf(dictionary, "displayName");
    data.Dialstring = textOf(dictionary, "dialstring");
    // A missing or non-text value reads as an empty string through toString(), which is not in the
    // list and so gives 0.
    data.Protocol = indexOf(dictionary.value("protocol").toString(), {"SIP", "H323", "KVC"});
    data.State = stateForStatus(dictionary.value("status").toString());
    data.Platform = indexOf(dictionary.value("platform").toString(),
                            {"WIN", "OSX", "ANDROID", "IOS_IPHONE", "IOS_IPAD"});
    data.EndpointDescription = textOf(dictionary, "endpointDescription");
    data.InvitedBy = textOf(dictionary, "invitedByParticipantId");
    // Without an object here MediaChannels stays null, which is why the media tests check the
    // pointer before they use it.
    if (dictionary.value("mediaChannels").isObject()) {
        data.MediaChannels =
            std::make_shared<const CoreMediaChannels>(dictionary.value("mediaChannels").toObject());
    }
    data.PDS_API_version = readInt32(dictionary.value("PDS_API_version"));
    data.IsRinging = flagOf(dictionary, "isRinging");
    data.IsLocalDevice = flagOf(dictionary, "isLocalDevice");
    data.IsSelf = flagOf(dictionary, "isSelf");
    data.IsGuest = flagOf(dictionary, "isGuest");
    data.IsRecording = flagOf(dictionary, "isRecording");
    data.IsMuteAllEnabled = flagOf(dictionary, "muteEnabled");
    data.IsAllMuted = flagOf(dictionary, "mute");
    // failedReason is set only when the key is present, so "no reason reported" stays distinct
    // from "reported with an empty text".
    if (dictionary.contains("terminationReason")) {
        data.failedReason = textOf(dictionary, "terminationReason");
    }
    // Data keeps this as a weak pointer. A shared one would form a cycle with the conference's
    // participant list, and neither would ever be freed.
    data.conference = conference;
    // The dial string serves as both the ID and the number of the search, so a contact can be
    // found by either.
    data.contact =
        BridgeRoles::directory().findContactByIDOrNumber(data.Dialstring, data.Dialstring);
    return std::make_shared<ParticipantEntry>(std::move(data));
}

// Starts from a local device with an empty, non-null channel record. The directory is searched
// only when there is a line and the caller gave no contact. A contact, given or found, then
// replaces the line's name and dial string.
ParticipantEntry::Ref ParticipantEntry::forCall(std::optional<int> lineStatus,
                                                const QString& lineDialString,
                                                const QString& lineDisplayName,
                                                ContactEntry::Ref contact, const QString& type) {
    Data data;
    data.IsLocalDevice = true;
    data.MediaChannels = std::make_shared<const CoreMediaChannels>();
    if (lineStatus) {
        data.Dialstring = lineDialString;
        data.DisplayName = lineDisplayName;
        if (!contact) {
            contact = BridgeRoles::directory().findContactByIDOrNumber(QString(), data.Dialstring);
        }
    }
    // Runs after the line's texts are set so that the contact's values win. The pointer is moved
    // last because its name and number are read first.
    if (contact) {
        data.DisplayName = contact->name();
        data.Dialstring = contact->number();
        data.contact = std::move(contact);
    }
    if (!lineStatus) {
        data.State = NOT_CONNECTED;
    } else {
        // Translates line status numbers to State. Both 0 and 1 mean not connected, and both 6 and
        // 7 mean terminated. Status 2 sets IsIncoming and leaves the state at NO_STATE, while 3
        // also marks the entry as ringing. Numbers outside 0 to 7 end as NO_STATE.
        switch (*lineStatus) {
            case 0:
            case 1:
                data.State = NOT_CONNECTED;
                break;
            case 2:
                data.IsIncoming = true;
                data.State = NO_STATE;
                break;
            case 3:
                data.State = WAITING_CALL_LEG;
                data.IsRinging = true;
                break;
            case 4:
                data.State = PRE_CONNECTED;
                break;
            case 5:
                data.State = CONNECTED;
                break;
            case 6:
            case 7:
                data.State = TERMINATED;
                break;
            default:
                data.State = NO_STATE;
                break;
        }
    }
    // An empty type keeps the "video" default from Data.
    if (!type.isEmpty()) data.type = type;
    return std::make_shared<ParticipantEntry>(std::move(data));
}

// Passing no line status and no contact skips the directory search and leaves the entry at
// NOT_CONNECTED. The name and the recording flag are then put in through update(), before the
// entry is handed out.
ParticipantEntry::Ref ParticipantEntry::asRecordingParticipant(const QString& name) {
    Ref entry = forCall(std::nullopt, QString(), QString(), nullptr, QString());
    entry->update([&name](Data& data) {
        data.DisplayName = name;
        data.IsRecording = true;
    });
    return entry;
}

bool ParticipantEntry::isValid() const {
    return !data()->ID.isEmpty() && !name().isEmpty();
}

// The contact is asked at call time, so a later change to its name shows here, while DisplayName
// is just what was reported or copied when the record was built.
QString ParticipantEntry::name() const {
    const auto snapshot = data();
    return snapshot->contact ? snapshot->contact->name() : snapshot->DisplayName;
}

QString ParticipantEntry::number() const {
    const auto snapshot = data();
    return snapshot->contact ? snapshot->contact->number() : snapshot->Dialstring;
}

// Unlike name(), this ignores the contact and uses the record's own texts, falling back to the
// dial string. A guest whose text is "guest" in any letter case gets the translated word instead.
QString ParticipantEntry::getExtendedDisplayName() const {
    const auto snapshot = data();
    const QString text =
        snapshot->DisplayName.isEmpty() ? snapshot->Dialstring : snapshot->DisplayName;
    if (snapshot->IsGuest && text.compare("guest", Qt::CaseInsensitive) == 0) {
        return localized("HistoryTable_Guest");
    }
    return text;
}

// The first match wins: own call, contact, reported name without its "_SRV" tail, number, then
// "Unknown caller". The guest form is applied last, so it covers whichever of these was chosen.
QString ParticipantEntry::displayableName() const {
    const auto snapshot = data();
    QString result;
    if (snapshot->IsSelf) {
        result = localized("Your call");
    } else if (snapshot->contact) {
        result = snapshot->contact->displayableName();
    } else if (!name().isEmpty()) {
        result = beforeSrv(name());
    } else if (!number().isEmpty()) {
        result = number();
    } else {
        result = localized("Unknown caller");
    }
    return snapshot->IsGuest ? guestForm(result) : result;
}

// Without a contact, only the part before '@' is shown: "1234@host" gives "1234". A number equal
// to the displayed name is dropped so that the same text does not appear twice.
QString ParticipantEntry::displayableNumber() const {
    const auto snapshot = data();
    if (snapshot->IsGuest) return QString("");
    const QString shown =
        snapshot->contact ? snapshot->contact->displayableNumber() : number().section('@', 0, 0);
    return shown == displayableName() ? QString("") : shown;
}

QString ParticipantEntry::displayableState() const {
    const int state = data()->State;
    // The range check guards the array access, as State is a plain int that update() can set to
    // any value.
    return state >= 0 && state <= MIGRATED ? localized(STATE_TEXTS[state]) : QString("");
}

QString ParticipantEntry::displayableDirection() const {
    return localized(data()->IsIncoming ? "Incoming" : "Outgoing");
}

// ADD_REQUESTED is not in this set, so an entry in that state counts as neither dialing nor
// incoming.
bool ParticipantEntry::isStateConnecting() const {
    const int state = data()->State;
    return state == NOT_CONNECTED || state == PRE_CONNECTED || state == WAITING_CALL_LEG ||
           state == SEARCHING;
}

bool ParticipantEntry::isStateDialing() const {
    const auto snapshot = data();
    return !snapshot->IsSelf && isStateConnecting() && !snapshot->IsIncoming;
}

bool ParticipantEntry::isStateIncoming() const {
    const auto snapshot = data();
    return !snapshot->IsSelf && isStateConnecting() && snapshot->IsIncoming;
}

// Applies while the call is being set up as well as when it is connected. The evidence is tried in
// order: a voice-only contact, channels that have audio but no video, then the form of the dial
// string. A dial string such as "+15550100" is therefore voice even before any channels are known.
bool ParticipantEntry::isVoice() const {
    if (!isStateConnecting() && !isStateConnected()) return false;
    const auto snapshot = data();
    if (snapshot->contact && snapshot->contact->isVoiceOnly()) return true;
    const auto& channels = snapshot->MediaChannels;
    if (channels && !channels->supportsVideo() && channels->supportsAudio()) return true;
    const QString& dial = snapshot->Dialstring;
    return dial.contains(";user=phone") || dial.startsWith("sip:+") || dial.startsWith('+');
}

bool ParticipantEntry::isData() const {
    const auto snapshot = data();
    return isStateConnected() && snapshot->MediaChannels &&
           snapshot->MediaChannels->isPresentationOnly();
}

// Defined by exclusion: a connected participant that is neither voice nor data is video. A change
// to isVoice() or isData() thus changes this answer too.
bool ParticipantEntry::isVideo() const {
    return isStateConnected() && !isVoice() && !isData();
}

bool ParticipantEntry::isPresenting() const {
    const auto snapshot = data();
    return snapshot->MediaChannels && snapshot->MediaChannels->isPresenting();
}

bool ParticipantEntry::matchesParticipant(const ParticipantEntry& other) const {
    const auto mine = data();
    const auto theirs = other.data();
    return mine->Dialstring == theirs->Dialstring || mine->ID == theirs->ID;
}

QString ParticipantEntry::displayableTypeImageString() const {
    const auto snapshot = data();
    const auto& contact = snapshot->contact;
    // Dialing has to be tested first, because isVoice() is also true during call setup and would
    // replace the outgoing icons with "voice". Within this branch the entry's type outranks what
    // the contact says.
    if (isStateDialing()) {
        if (snapshot->type == "presentTo") return "present-to";
        if (snapshot->type == "data") return "present-tx";
        if (snapshot->type == "voice") return "call-outgoing";
        if (contact && contact->isVoiceOnly()) return "call-outgoing";
        if (contact && contact->isConferenceRoom()) return "call-outgoing-room";
        return "call-outgoing-video";
    }
    // Data is tested before voice, so a presentation-only participant keeps its presentation icon
    // even if its contact is voice-only.
    if (isData()) return snapshot->MediaChannels->hasH239Tx() ? "present-tx" : "present";
    if (isVoice()) return "voice";
    if (isVideo()) return contact && contact->isConferenceRoom() ? "room" : "video";
    return QString("");
}

QString ParticipantEntry::displayableTypeImageForIncomingString() const {
    const auto snapshot = data();
    if (isVoice()) return "call-incoming";
    if (snapshot->contact && snapshot->contact->isConferenceRoom()) return "call-incoming-room";
    return "call-incoming-video";
}

// The state changes before any request is sent, so displayableState() gives the "Terminating..."
// text at once. The own entry, or the lack of a current conference ID, ends the whole call;
// otherwise just this participant is removed from the conference.
void ParticipantEntry::terminate() {
    update([](Data& data) { data.State = TERMINATING; });
    const auto snapshot = data();
    StateLogRole& log = BridgeRoles::stateLog();
    ConferenceCommandsRole& facade = BridgeRoles::conferences();
    if (snapshot->IsSelf) {
        log.log("-[ParticipantEntry terminate]", "ParticpantEntry: ending SELF call");
        facade.endCall();
        return;
    }
    log.log("-[ParticipantEntry terminate]", "ParticpantEntry: terminate " + name());
    const QString conferenceID = BridgeRoles::callManager().currentConferenceID();
    if (conferenceID.isEmpty()) {
        facade.endCall();
        return;
    }
    facade.conferenceRemoveParticipant(conferenceID, snapshot->ID, snapshot->DisplayName, false);
}

void ParticipantEntry::toggleMuteAll() {
    const auto snapshot = data();
    StateLogRole& log = BridgeRoles::stateLog();
    if (!snapshot->IsMuteAllEnabled) {
        log.log("-[ParticipantEntry toggleMuteAll]", "muting this participant is not allowed");
        log.bonk();
        return;
    }
    // The conference is held weakly and may be gone. It then counts as having an empty ID, and the
    // request is logged and dropped.
    const auto owner = snapshot->conference.lock();
    const QString conferenceID = owner ? owner->ID() : QString();
    if (conferenceID.isEmpty()) {
        log.log("-[ParticipantEntry toggleMuteAll]",
                "unable to mute participate without a conference");
        return;
    }
    // Sends the opposite of the snapshot's flag and leaves the local flag as it is.
    BridgeRoles::conferences().muteParticipant(snapshot->ID, conferenceID, !snapshot->IsAllMuted);
}

void ParticipantEntry::promoteToVideo() {
    BridgeRoles::stateLog().bonk();
}
void ParticipantEntry::promoteToVoice() {
    BridgeRoles::stateLog().bonk();
}

ConferenceEntry::Ref ConferenceEntry::withDictionary(const QJsonObject& dictionary) {
    // The object must exist before its participants are read, since each of them stores a pointer
    // back to it. It stays empty until the finished data is stored at the end.
    auto conference = std::make_shared<ConferenceEntry>();
    Data data;
    data.ID = textOf(dictionary, "id");
    data.Dialstring = textOf(dictionary, "dialstring");
    data.Name = textOf(dictionary, "name");
    data.DisplayName = textOf(dictionary, "displayName");
    data.Extension = textOf(dictionary, "extension");
    const qint64 start = readInteger(dictionary.value("start_timestamp"));
    // A negative start becomes 0 here; cast directly it would turn into a huge unsigned number.
    data.StartTimestamp = start > 0 ? static_cast<quint64>(start) : 0;
    data.CallEscalationEnabled = flagOf(dictionary, "callEscalationEnabled");
    data.KickEnabled = flagOf(dictionary, "kickEnabled");
    data.RecordingEnabled = flagOf(dictionary, "recordingEnabled");
    data.IsPublicRoom = flagOf(dictionary, "isPublicRoom");
    data.IsActive = flagOf(dictionary, "isActive");
    data.IsRecording = flagOf(dictionary, "isRecording");
    data.IsMuteAllEnabled = flagOf(dictionary, "muteAllEnabled");
    data.IsAllMuted = flagOf(dictionary, "muteAll");
    data.RecordingParticipantDisplayName = textOf(dictionary, "recordingParticipantDisplayName");
    if (dictionary.value("meeting").isObject()) {
        auto meeting = ContactEntry::withContactDict(dictionary.value("meeting").toObject());
        // A contact the directory already knows is preferred to the one just parsed, so that the
        // existing object is shared instead of a second one for the same meeting.
        auto known = BridgeRoles::directory().findContactByIDOrNumber(meeting->ID(), QString());
        data.MeetingContact = known ? known : meeting;
    }
    const QJsonArray participants = dictionary.value("participants").toArray();
    data.ParticipantsCount = participants.size();
    // Begins with the conference-wide flag and can only go from true to false in the loop. With
    // "muteAll" set and two others muted it stays true, even if the own entry is unmuted; one
    // other unmuted participant makes it false.
    data.IsAllOthersAllMuted = data.IsAllMuted;
    for (const QJsonValue& element : participants) {
        auto participant = ParticipantEntry::withDictionary(element.toObject(), conference);
        const auto fields = participant->data();
        if (fields->IsSelf) {
            // If several entries are marked as self, the last one is kept. The own entry is also
            // added to Participants, so it is included in ParticipantsCount.
            data.SelfParticipant = participant;
        } else if (data.IsAllOthersAllMuted && !fields->IsAllMuted) {
            data.IsAllOthersAllMuted = false;
        }
        data.Participants.push_back(std::move(participant));
    }
    // Publishes all fields in one step, so a reader sees either the empty record or the complete
    // one.
    conference->data_.store(std::make_shared<const Data>(std::move(data)));
    return conference;
}

int ConferenceEntry::SelfState() const {
    const auto self = data()->SelfParticipant;
    return self ? self->data()->State : 0;
}

// A meeting that came with the report is returned directly. Otherwise the participant at index 1
// is looked up by dial string, unless it is the user, a guest or a local device. Only a meeting
// contact is stored; a miss is not remembered, so the next call searches again.
ContactEntry::Ref ConferenceEntry::MeetingContact() {
    const auto snapshot = data();
    if (snapshot->MeetingContact) return snapshot->MeetingContact;
    if (snapshot->Participants.size() < 2) return nullptr;
    const auto second = snapshot->Participants[1]->data();
    if (second->IsSelf || second->IsGuest || second->IsLocalDevice) return nullptr;
    auto found = BridgeRoles::directory().findContactByNumber(second->Dialstring);
    if (!found || !found->isMeeting()) return nullptr;
    update([&found](Data& data) { data.MeetingContact = found; });
    return found;
}

// One participant without channel information or without H.239 support makes the answer false. An
// empty participant list gives true.
bool ConferenceEntry::participantsSupportPresentation() const {
    for (const auto& participant : data()->Participants) {
        const auto channels = participant->data()->MediaChannels;
        if (!channels || !channels->supportsH239()) return false;
    }
    return true;
}

// Answers only for one or two participants and takes the first that is not the user. An empty
// list, three or more participants, or nobody but the user gives no value.
std::optional<QString> ConferenceEntry::getP2PRemoteParticipantExtendedDisplayName() const {
    const auto snapshot = data();
    if (snapshot->Participants.empty() || snapshot->Participants.size() > 2) return std::nullopt;
    for (const auto& participant : snapshot->Participants) {
        if (!participant->data()->IsSelf) return participant->getExtendedDisplayName();
    }
    return std::nullopt;
}

// The two refusals differ: a conference that does not permit muting also sounds the tone, while a
// missing ID is only logged.
void ConferenceEntry::muteAll(bool muted) {
    const auto snapshot = data();
    StateLogRole& log = BridgeRoles::stateLog();
    if (!snapshot->IsMuteAllEnabled) {
        log.log("-[ConferenceEntry muteAll:]", "muting this conference is not allowed");
        log.bonk();
        return;
    }
    if (snapshot->ID.isEmpty()) {
        log.log("-[ConferenceEntry muteAll:]", "unable to mute conference without an ID");
        return;
    }
    BridgeRoles::conferences().muteAll(snapshot->ID, muted);
}

QString ConferenceEntry::description() const {
    const auto snapshot = data();
    QStringList participants;
    for (const auto& participant : snapshot->Participants) {
        const auto fields = participant->data();
        participants << QString(
                            "<ParticipantEntry: %1> ID=%2 displayname=%3 dialstring=%4 "
                            "invitedBy=%5")
                            .arg(quintptr(participant.get()), 0, 16)
                            .arg(fields->ID, fields->DisplayName, fields->Dialstring,
                                 fields->InvitedBy);
    }
    return QString(
               "<ConferenceEntry: %1> ID=%2 displayname=%3 dialstring=%4 active=%5 "
               "participants=(%6)")
        .arg(quintptr(this), 0, 16)
        .arg(snapshot->ID, snapshot->DisplayName, snapshot->Dialstring,
             snapshot->IsActive ? "YES" : "NO", participants.join(", "));
}

}  // namespace bridge
