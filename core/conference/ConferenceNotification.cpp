// A conference updating itself from the service's "conference" object:
//
//   {"id": "c1", "seqN": 7, "name": "...", "displayName": "...", "extension": "...",
//    "callEscalationEnabled": true, "recordingEnabled": true, "isPublicRoom": false,
//    "kickEnabled": true, "muteAllEnabled": true, "muteAll": false,
//    "recordingStatus": "STARTED", "recordingParticipantId": "...",
//    "recordingParticipantDialstring": "...", "recordingParticipantDisplayName": "...",
//    "recordingUserUUID": "...", "recordingURL": "...", "start_timestamp": "1700000000",
//    "dialstring": "...",
//    "removedParticipants": [{"id": "...", "termRC": "KICKED", "termContext": {...}}],
//    "participants": [participant objects]}
//
// ("id" and "seqN" are the manager's.) The members are read in that order;
// missing or mistyped ones take their fallbacks with a WARN line as the
// table in readAttributes says. Then each participant entry is applied, the
// participants no entry names are swept out, and the outcome tells the
// manager whether the conference still holds the local user.

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/logging/UniLogger.h"
#include "conference/Conference.h"
#include "conference/detail/ConferenceJsonRead.h"

using conference_json::readBool;
using conference_json::readString;

namespace {

using NotifyLock = std::lock_guard<std::recursive_mutex>;

// Borrows the characters without copying, so the view is valid only while the string it came from
// lives unchanged.
std::string_view viewOf(const UniStrAbstract& text) {
    return std::string_view(text.c_str(), static_cast<size_t>(text.length()));
}

bool isDeparture(ParticipantState state) {
    return state == ParticipantState::STATE_NOT_CONNECTED ||
           state == ParticipantState::STATE_TERMINATING ||
           state == ParticipantState::STATE_TERMINATED;
}

// Previous states from which reaching STATE_CONNECTED counts as joining. A change from any other
// state to connected adds nobody to the joined list.
bool joinsFrom(ParticipantState previous) {
    return previous == ParticipantState::STATE_UNKNOWN ||
           previous == ParticipantState::STATE_WAITING_CALL_LEG ||
           previous == ParticipantState::STATE_SEARCHING;
}

// Reads the conference members of one update and logs what is missing; the
// warnings carry the conference's text form and the whole object's text,
// made once and only when WARN is on.
class NotificationReader {
public:
    // Keeps references to both objects, so a reader must not outlive the update it was made for.
    NotificationReader(const Conference& conference, const JSON_object& object, UniLogger* logger)
        : conference_(conference), object_(object), logger_(logger) {}

    void warn(const char* what) {
        if (!logger_->isEnabledFor(UniLogger::LEVEL_WARN)) return;
        // An empty prefix means the texts have not been built yet. Later warnings reuse what the
        // first one built, so they show the conference as it was at that moment, even though more
        // fields have been assigned since.
        if (prefix_.isEmpty()) {
            prefix_ = conference_.toString(false);
            objectText_ = object_.toString();
        }
        logger_->warn("%s Missing %s in conferenceNotification event: %s", prefix_.c_str(), what,
                      objectText_.c_str());
    }

    // Absent: unchanged; present with another type: empty.
    void nameLike(const char* name, UniStr& field) {
        if (!conference_json::hasMember(object_, name)) return;
        if (!readString(object_, name, field)) field = UniStr();
    }

    // The fallback replaces the old value: a flag missing from an update does not keep what an
    // earlier update set.
    bool flag(const char* name, bool warnWhenMissing, bool fallback = false) {
        bool value = false;
        if (readBool(object_, name, value)) return value;
        if (warnWhenMissing) warn(name);
        return fallback;
    }

    // Unlike nameLike, a missing member gives an empty string, so a recording URL from an earlier
    // update does not survive one that omits it. The second argument is the wording for the log,
    // not a member name.
    UniStr text(const char* name, const char* warning) {
        UniStr value;
        if (!readString(object_, name, value)) warn(warning);
        return value;
    }

private:
    const Conference& conference_;
    const JSON_object& object_;
    UniLogger* logger_;
    UniStr prefix_;
    UniStr objectText_;
};

}  // namespace

int Conference::updateFromNotification(const JSON_object& conference) {
    NotifyLock guard(mutex_);
    // Must be read before the next line overwrites the state, since it decides between
    // OUTCOME_SELF and OUTCOME_SELF_NEW at the end.
    const bool wasActive = state_ == STATE_ACTIVE;
    state_ = STATE_ACTIVE;
    // Has to run before the participant loop, which relies on the recorder's identifiers and the
    // recording flag read here.
    readAttributes(conference);

    // A missing array is replaced by the shared empty one, so the termination lookups need no null
    // check.
    const JSON_array* removedArray = conference_json::arrayOf(conference, "removedParticipants");
    const JSON_array& removed =
        removedArray != nullptr ? *removedArray : *JSON_object::emptyArray();
    const JSON_array* entries = conference_json::arrayOf(conference, "participants");

    bool sawSelf = false;
    bool active = false;
    // A missing "participants" array leaves the list as it is, with no sweep, whereas an empty
    // array sweeps everybody out. In both cases no self is seen and the conference becomes
    // inactive.
    if (entries != nullptr) {
        // Index from id to participant, so that a long list is not searched again for each entry.
        // It holds plain pointers; the references stay in participants_, and growing that vector
        // moves the references, not the participants.
        std::unordered_map<std::string_view, Participant*> byId;
        byId.reserve(participants_.size() + static_cast<size_t>(entries->getCount()));
        for (const UniRef<Participant>& participant : participants_) {
            byId.emplace(viewOf(participant->getId()), participant.get());
        }
        std::unordered_set<std::string_view> seen;
        for (int i = 0; i < entries->getCount(); ++i) {
            const auto* element =
                static_cast<const JSON_object*>(entries->getElement(i, JSON_abstract::TYPE_OBJECT));
            UniStr id;
            // An entry without a readable id is skipped and protects nobody from the sweep.
            if (element == nullptr || !readString(*element, "id", id)) continue;
            UniStr userUUID;
            readString(*element, "userUUID", userUUID);

            Participant* participant;
            auto found = byId.find(viewOf(id));
            if (found != byId.end()) {
                participant = found->second;
            } else {
                participant = new Participant(this, id, logger_);
                participants_.push_back(UniRef<Participant>::adopt(participant));
                // The key views the participant's own id, not the local one, which is gone at the
                // end of this pass. Indexing the newcomer also makes a second entry with the same
                // id update it instead of creating a twin.
                byId.emplace(viewOf(participant->getId()), participant);
            }
            seen.insert(viewOf(participant->getId()));

            // Both layout values are copied before updateFromJSON changes the participant, because
            // checkSelf needs the old ones to detect a change.
            const UniStr previousLayoutName = participant->getCurrentLayoutName();
            const std::vector<UniRef<ParticipantLayoutInfo>> previousLayouts =
                participant->getAvailableLayouts();
            participant->updateFromJSON(*element);
            if (participant->isSelf()) {
                sawSelf = true;
                checkSelf(*participant, previousLayoutName, previousLayouts);
                // Being listed as self is not enough: the conference is active here only if that
                // self is on this device and connected. A self connected on another device gives
                // an outcome with self, but active stays false.
                if (participant->getIsLocalDevice() &&
                    participant->getState() == ParticipantState::STATE_CONNECTED) {
                    active = true;
                }
            }
            classifyTransition(*participant, removed);
            // Empty identifiers name nobody: a conference without a known
            // recorder marks no participant as recording.
            const bool recorder = (!recordingParticipantId_.isEmpty() &&
                                   participant->getId() == recordingParticipantId_) ||
                                  (!recordingUserUUID_.isEmpty() && userUUID == recordingUserUUID_);
            // Set for each listed participant, so the mark also disappears from a former recorder.
            // For example, if recording goes on and the recorder's id changes from "a" to "b", "a"
            // gets false and "b" gets true, provided the user UUID does not match "a".
            participant->setRecording(isRecording_ && recorder);
        }
        // Must come after the loop, when the seen ids are complete. The sweep may release
        // participants, so the index and its pointers must not be used afterwards.
        sweep(seen, removed);
    }
    isActive_ = active;

    if (sawSelf) return wasActive ? OUTCOME_SELF : OUTCOME_SELF_NEW;
    // Without a self entry checkSelf has not run, so a search that was under way is marked as
    // completed here.
    if (selfState_ == ParticipantState::STATE_SEARCHING) selfSearchingCompletedFlag_ = true;
    // Tells the manager that the missing self belongs to a pending merge or migration with its
    // chained value at 1, which gets its own outcome.
    const bool chained = pending_.chained == 1 &&
                         (pending_.kind == ConferenceRequestKind::MergeWithActiveConference ||
                          pending_.kind == ConferenceRequestKind::MigrateFromActiveConference);
    return chained ? OUTCOME_NO_SELF_CHAINED : OUTCOME_NO_SELF;
}

void Conference::readAttributes(const JSON_object& conference) {
    NotificationReader reader(*this, conference, logger_);
    reader.nameLike("name", name_);
    reader.nameLike("displayName", displayName_);
    reader.nameLike("extension", extension_);
    callEscalationEnabled_ = reader.flag("callEscalationEnabled", true);
    recordingEnabled_ = reader.flag("recordingEnabled", true);
    isPublicRoom_ = reader.flag("isPublicRoom", true);
    // The fallback depends on isPublicRoom_, which must therefore be read first. With both members
    // missing, isPublicRoom_ becomes false and kicking is enabled; in a public room a missing
    // "kickEnabled" means disabled.
    kickEnabled_ = reader.flag("kickEnabled", true, !isPublicRoom_);
    muteAllEnabled_ = reader.flag("muteAllEnabled", false);
    muteAll_ = reader.flag("muteAll", false);

    UniStr status;
    if (readString(conference, "recordingStatus", status)) {
        previousRecordingStatus_ = recordingStatus_;
        recordingStatus_ = recordingStatusFromText(status);
        // Going from STARTING straight to STOPPED means the recording never reached STARTED in the
        // updates seen here. isRecording_ does not change in that case, so the block below would
        // not report it.
        if (recordingStatus_ == RECORDING_STOPPED &&
            previousRecordingStatus_ == RECORDING_STARTING) {
            recordingDidNotStartFlag_ = true;
        }
    } else {
        reader.warn("Conference recording status");
    }
    const bool started = recordingStatus_ == RECORDING_STARTED;
    // The flags are touched only when recording switches on or off, so repeated updates with the
    // same status raise nothing new. From STARTED to STOPPED, for example, the started flag is
    // cleared and the stopped flag set. A missing status keeps the old one and so changes nothing
    // here.
    if (started != isRecording_) {
        recordingStartedFlag_ = started;
        recordingStoppedFlag_ = !started;
        isRecording_ = started;
    }

    recordingParticipantId_ = reader.text("recordingParticipantId", "recordingParticipantId");
    recordingParticipantDialstring_ =
        reader.text("recordingParticipantDialstring", "recordingParticipantDialstring");
    recordingParticipantDisplayName_ =
        reader.text("recordingParticipantDisplayName", "recordingParticipantDisplayName");
    recordingUserUUID_ = reader.text("recordingUserUUID", "recordingUserUUID");
    recordingURL_ = reader.text("recordingURL", "recordingURL");
    if (!conference_json::readDigitString(conference, "start_timestamp", startTimestamp_)) {
        reader.warn("/invalid start_timestamp");
    }
    dialstring_ = reader.text("dialstring", "dialstring");
}

// Compares the local user's entry with the state kept from the last update and with the layouts
// saved before this one, and raises flags for what differs. It sets flags but does not clear them.
void Conference::checkSelf(Participant& self, const UniStr& previousLayoutName,
                           const std::vector<UniRef<ParticipantLayoutInfo>>& previousLayouts) {
    const ParticipantState state = self.getState();
    const bool searching = state == ParticipantState::STATE_SEARCHING;
    const bool wasSearching = selfState_ == ParticipantState::STATE_SEARCHING;
    if (wasSearching && !searching) selfSearchingCompletedFlag_ = true;
    if (!wasSearching && searching) selfSearchingStartedFlag_ = true;
    // Stored only after both comparisons above, which need the state of the previous update.
    selfState_ = state;

    const std::vector<UniRef<ParticipantLayoutInfo>> layouts = self.getAvailableLayouts();
    // Name and count are compared first; the loop then looks for each old layout by name, ignoring
    // order. {A, B} becoming {B, A} is no change, while {A, B} becoming {A, C} is one, because B
    // is not found.
    bool layoutChanged = self.getCurrentLayoutName() != previousLayoutName ||
                         layouts.size() != previousLayouts.size();
    for (size_t i = 0; !layoutChanged && i < previousLayouts.size(); ++i) {
        bool kept = false;
        for (const UniRef<ParticipantLayoutInfo>& layout : layouts) {
            if (layout->getName() == previousLayouts[i]->getName()) {
                kept = true;
                break;
            }
        }
        layoutChanged = !kept;
    }
    if (layoutChanged) selfLayoutInfoChangedFlag_ = true;

    // An empty call leg id is not treated as a change, and neither is one on another device.
    if (self.getIsLocalDevice() && !self.getServerCallLegID().isEmpty() &&
        self.getServerCallLegID() != self.getPreviousServerCallLegID()) {
        selfServerCallLegIdChangedFlag_ = true;
    }
}

// Sorts a state change into left, did not join or joined. CONNECTED to TERMINATED is a leave,
// SEARCHING to TERMINATED a failed join, and WAITING_CALL_LEG to TERMINATED is put in no list. It
// relies on the participant having been updated already.
void Conference::classifyTransition(Participant& participant, const JSON_array& removed) {
    const ParticipantState state = participant.getState();
    const ParticipantState previous = participant.getPrevState();
    if (state == previous) return;
    if (isDeparture(state)) {
        if (previous == ParticipantState::STATE_CONNECTED) {
            leftParticipants_.emplace_back(&participant);
            lookUpTermination(participant, removed);
        } else if (previous == ParticipantState::STATE_SEARCHING) {
            didNotJoinParticipants_.emplace_back(&participant);
            lookUpTermination(participant, removed);
        }
    } else if (state == ParticipantState::STATE_CONNECTED && joinsFrom(previous)) {
        joinedParticipants_.emplace_back(&participant);
    }
}

// Finds why a participant went, from the first removed entry with its id. Without a match the
// participant's termination is left untouched; a match without "termRC" sets UNKNOWN, and an
// absent or empty "termContext" gives an empty text.
void Conference::lookUpTermination(Participant& participant, const JSON_array& removed) {
    for (int i = 0; i < removed.getCount(); ++i) {
        const auto* entry =
            static_cast<const JSON_object*>(removed.getElement(i, JSON_abstract::TYPE_OBJECT));
        UniStr id;
        if (entry == nullptr || !readString(*entry, "id", id) || id != participant.getId()) {
            continue;
        }
        TerminationReason reason = TerminationReason::UNKNOWN;
        UniStr code;
        if (readString(*entry, "termRC", code)) reason = terminationReasonFromString(code);
        UniStr contextText;
        const JSON_object* context = conference_json::objectOf(*entry, "termContext");
        if (context != nullptr && context->getCount() > 0) contextText = context->toString();
        participant.setTermination(reason, contextText);
        return;
    }
}

// Drops the participants that the update did not name, keeping the others in their order. The last
// known state decides the report: connected ones have left, searching ones did not join. One
// already in a departure state is just removed, so a leave recorded by classifyTransition is not
// recorded twice.
void Conference::sweep(const std::unordered_set<std::string_view>& seenIds,
                       const JSON_array& removed) {
    std::vector<UniRef<Participant>> kept;
    kept.reserve(participants_.size());
    for (UniRef<Participant>& participant : participants_) {
        if (seenIds.count(viewOf(participant->getId())) != 0) {
            kept.push_back(std::move(participant));
            continue;
        }
        const ParticipantState state = participant->getState();
        if (state == ParticipantState::STATE_CONNECTED) {
            leftParticipants_.push_back(participant);
            lookUpTermination(*participant, removed);
        } else if (state == ParticipantState::STATE_SEARCHING) {
            didNotJoinParticipants_.push_back(participant);
            lookUpTermination(*participant, removed);
        }
        // The left and did-not-join lists may still hold a reference, so the participant can
        // outlive its place in the conference and is detached explicitly.
        participant->detachFromConference();
    }
    // After the swap the local vector holds the old list, so the references to dropped
    // participants are released when the function returns, not during the loop.
    participants_.swap(kept);
}
