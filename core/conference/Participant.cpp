/*
 * Keeps one conference member in step with the service's reports and answers questions about it.
 * Each report overwrites the fields in place, with a fallback for every missing member, while the
 * layout list is built aside and swapped in under the participant's mutex. Media directions are
 * not stored but worked out from the last channel object on each call. The link back to the
 * conference is a plain pointer, which the conference must cut through detachFromConference before
 * it goes away.
 */
#include "conference/Participant.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "conference/Conference.h"
#include "conference/detail/ConferenceJsonRead.h"
#include "log/json/JSON_array.h"

using conference_json::objectOf;
using conference_json::readBool;
using conference_json::readDigitString;
using conference_json::readInt;
using conference_json::readString;

namespace {

constexpr const char* kSelfDialstring = "contact:self";

// The string member, or the empty string when it is missing.
UniStr stringOrEmpty(const JSON_object& object, const char* name) {
    UniStr value;
    readString(object, name, value);
    return value;
}

// The value counts only if the read succeeded, so a missing member and an explicit false look the
// same to the caller.
bool boolOrFalse(const JSON_object& object, const char* name) {
    bool value = false;
    return readBool(object, name, value) && value;
}

}  // namespace

Participant::Participant(Conference* conference, const UniStrAbstract& id, UniLogger* logger)
    : conference_(conference),
      logger_(logger != nullptr ? logger : UniLogger::getLogger(Conference::kLoggerName)),
      id_(id) {}

void Participant::updateFromJSON(const JSON_object& participant) {
    UniStr dialstring;
    // After a report with "contact:self" and then one without a dial string, dialstring_ is empty
    // and lastValidDialstring_ still holds "contact:self". isSelf reads the former, so it answers
    // false until a dial string arrives again.
    if (readString(participant, "dialstring", dialstring)) {
        dialstring_ = dialstring;
        lastValidDialstring_ = dialstring;
    } else {
        dialstring_ = UniStr();
        // Testing the level first spares building both texts when warnings are off. The
        // participant's text is made in mid-update here: it shows the dial string already emptied
        // but the state of the report before.
        if (logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
            logger_->warn("%s Missing Participant dialstring in conferenceNotification event: %s",
                          toString().c_str(), participant.toString().c_str());
        }
    }
    isLocalDevice_ = boolOrFalse(participant, "isLocalDevice");
    isRinging_ = boolOrFalse(participant, "isRinging");
    // A missing member must stay distinct from false: it gives ENCRYPTION_UNKNOWN, not
    // ENCRYPTION_DISABLED.
    bool encrypted = false;
    if (readBool(participant, "isEncrypted", encrypted)) {
        encryption_ = encrypted ? ParticipantEncryption::ENCRYPTION_ENABLED
                                : ParticipantEncryption::ENCRYPTION_DISABLED;
    } else {
        encryption_ = ParticipantEncryption::ENCRYPTION_UNKNOWN;
    }
    isGuest_ = boolOrFalse(participant, "isGuest");
    mute_ = boolOrFalse(participant, "mute");
    muteEnabled_ = boolOrFalse(participant, "muteEnabled");
    userUUID_ = stringOrEmpty(participant, "userUUID");
    displayName_ = stringOrEmpty(participant, "displayName");
    endpointDescription_ = stringOrEmpty(participant, "endpointDescription");
    int version = -1;
    // A report without a version gives -1, whereas 0 is the value before the first report.
    pdsApiVersion_ = readInt(participant, "PDS_API_version", version) ? version : -1;

    // One buffer serves several members below; each use depends on its own read succeeding, so
    // text left from an earlier member is never taken for a later one.
    UniStr text;
    if (readString(participant, "protocol", text)) protocol_ = protocolFromString(text);
    if (readString(participant, "platform", text)) platform_ = platformFromString(text);
    readDigitString(participant, "callConnectedTimestamp", callConnectedTimestamp_);
    readDigitString(participant, "callDisconnectedTimestamp", callDisconnectedTimestamp_);

    if (readString(participant, "status", text)) {
        // The old state is saved before it is overwritten. prevState_ is thus the state before the
        // latest report with a status, not the last different one: CONNECTED reported twice leaves
        // both fields CONNECTED.
        prevState_ = state_;
        state_ = stateFromString(text);
    } else if (logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
        logger_->warn("%s Missing Participant status in conferenceNotification event: %s",
                      toString().c_str(), participant.toString().c_str());
    }
    invitedByParticipantId_ = stringOrEmpty(participant, "invitedByParticipantId");
    // An empty id is ignored, so it wipes neither the current nor the previous one. Each non-empty
    // id shifts the pair, even when it repeats the current id.
    if (readString(participant, "serverCallLegID", text) && !text.isEmpty()) {
        previousServerCallLegID_ = serverCallLegID_;
        serverCallLegID_ = text;
    }
    if (const JSON_object* context = objectOf(participant, "context")) context_ = *context;
    currentLayoutName_ = stringOrEmpty(participant, "currentLayoutName");
    readLayouts(participant);
    if (const JSON_object* channels = objectOf(participant, "mediaChannels")) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("%s Found Media Channel: %s", toString().c_str(),
                           channels->toString().c_str());
        }
        mediaChannels_ = *channels;
    }
}

// The list is emptied whatever the member holds; then each element with a
// string "name" and a string "description" adds one entry, in order.
void Participant::readLayouts(const JSON_object& participant) {
    std::vector<UniRef<ParticipantLayoutInfo>> layouts;
    if (const JSON_array* array = conference_json::arrayOf(participant, "availableLayouts")) {
        for (int i = 0; i < array->getCount(); ++i) {
            // Asking for TYPE_OBJECT is what makes the downcast valid; the null test below must
            // come before the element is dereferenced.
            const auto* element =
                static_cast<const JSON_object*>(array->getElement(i, JSON_abstract::TYPE_OBJECT));
            UniStr name;
            UniStr description;
            if (element == nullptr || !readString(*element, "name", name) ||
                !readString(*element, "description", description)) {
                continue;
            }
            layouts.push_back(
                UniRef<ParticipantLayoutInfo>::adopt(new ParticipantLayoutInfo(name, description)));
        }
    }
    // Readers get either the whole old list or the whole new one. The guard is declared after
    // layouts and so destroyed first: the old entries, now in layouts, are released once the mutex
    // is free.
    std::lock_guard<std::mutex> guard(mutex_);
    availableLayouts_.swap(layouts);
}

// The copy is made under the mutex and holds its own references, so its entries outlive a later
// swap.
std::vector<UniRef<ParticipantLayoutInfo>> Participant::getAvailableLayouts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return availableLayouts_;
}

int Participant::getAvailableLayoutCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(availableLayouts_.size());
}

// The reference must be taken under the mutex: otherwise the conference could detach and go away
// between the reading of the pointer and the counting.
UniRef<Conference> Participant::getConference() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return UniRef<Conference>(conference_);
}

// Waits for a getConference in progress, so once this returns no caller can gain a new reference
// through this participant.
void Participant::detachFromConference() {
    std::lock_guard<std::mutex> guard(mutex_);
    conference_ = nullptr;
}

// Both values are replaced together. updateFromJSON touches neither, so they survive later
// reports, as the recording flag does.
void Participant::setTermination(TerminationReason reason, const UniStrAbstract& contextText) {
    terminationReason_ = reason;
    terminationReasonContext_ = contextText;
}

bool Participant::isSelf() const {
    return dialstring_.equalsIgnoreCase(kSelfDialstring);
}

// No channels at all, or no string for this medium, gives kMediaDirectionNone without a log line.
// With "Audio": "RX,TX", a call for "Audio" parses that text anew each time, and logs it each time
// when debug is on.
MediaDirection Participant::directionOf(const char* medium) const {
    if (mediaChannels_.getCount() == 0) return kMediaDirectionNone;
    UniStr text;
    if (!readString(mediaChannels_, medium, text)) return kMediaDirectionNone;
    const MediaDirection direction = mediaDirectionFromString(text);
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s %s Direction Set as :%d - %s", toString().c_str(), medium, direction,
                       text.c_str());
    }
    return direction;
}

// Takes no lock, so it may be called with the participant's mutex held; the layouts, which that
// mutex guards, are left out of the text. Flags are written as 1 or 0.
UniStr Participant::toString() const {
    UniStrBuf text;
    text.append("Participant|id=");
    text.append(id_);
    text.append(", state=");
    text.append(stateToString(state_));
    text.append(", prevState_=");
    text.append(stateToString(prevState_));
    text.append(", displayName=");
    text.append(displayName_);
    text.append(", dialstring=");
    text.append(dialstring_);
    text.append(", lastValidDialstring_=");
    text.append(lastValidDialstring_);
    text.append(", protocol=");
    text.append(protocolToString(protocol_));
    text.append(", platform=");
    text.append(platformToString(platform_));
    text.append(", EPDesc=");
    text.append(endpointDescription_);
    text.append(", PDS_API_version=");
    text.append(pdsApiVersion_);
    text.append(", ringing=");
    text.append(isRinging_ ? 1 : 0);
    text.append(", encryption=");
    text.append(encryptionToString(encryption_));
    text.append(", localDevice=");
    text.append(isLocalDevice_ ? 1 : 0);
    text.append(", ");
    return UniStr(text);
}
