// The conference object: construction, listener, look-ups, event delivery
// and its text form. Updates are ConferenceNotification.cpp, commands
// ConferenceCommands.cpp.

#include "conference/Conference.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"

using Lock = std::lock_guard<std::recursive_mutex>;

// The host's own logger wins; a null host, or one without a logger, falls back to the logger named
// kLoggerName. A null host is allowed: queue, sendThroughHost, hostNowMs and activeConference test
// host_ at each call and then treat the conference as detached.
Conference::Conference(ConferenceHost* host, const UniStrAbstract& id)
    : host_(host),
      logger_(host != nullptr && host->getLogger() != nullptr ? host->getLogger()
                                                              : UniLogger::getLogger(kLoggerName)),
      id_(id) {}

Conference::~Conference() {
    // A participant someone still holds must not reach back into a
    // conference that is gone.
    for (auto* list :
         {&participants_, &joinedParticipants_, &didNotJoinParticipants_, &leftParticipants_}) {
        // The event lists are walked as well as participants_, since a participant waiting to be
        // reported as left need no longer be among the current ones.
        for (const UniRef<Participant>& participant : *list) participant->detachFromConference();
    }
    // Set by inviteSelf for a merge or migration. This reference can outlast the participant's
    // place in the lists, so it is detached on its own.
    if (pending_.participant) pending_.participant->detachFromConference();
}

// A null listener ends delivery. notifyListener works on the reference it took at its start, so a
// listener replaced during a round still gets the rest of that round.
void Conference::setListener(ConferenceListener* listener) {
    UniRef<ConferenceListener> replaced;
    {
        Lock guard(mutex_);
        replaced = std::move(listener_);
        listener_ = UniRef<ConferenceListener>(listener);
    }
    // The old listener's last reference may go here, outside the mutex.
}

UniRef<ConferenceListener> Conference::getListener() const {
    Lock guard(mutex_);
    return listener_;
}

// ---- look-ups ------------------------------------------------------------------------

UniRef<Participant> Conference::findSelfParticipant() const {
    // Takes the first participant marked as self. The result is empty when there is none, which
    // callers such as selfToInvite have to test.
    Lock guard(mutex_);
    for (const UniRef<Participant>& participant : participants_) {
        if (participant->isSelf()) return participant;
    }
    return UniRef<Participant>();
}

UniRef<Participant> Conference::findParticipantById(const UniStrAbstract& id) const {
    Lock guard(mutex_);
    for (const UniRef<Participant>& participant : participants_) {
        if (participant->getId() == id) return participant;
    }
    return UniRef<Participant>();
}

UniRef<Participant> Conference::findRecordingParticipant() const {
    Lock guard(mutex_);
    // The conference's own flag is asked first, so a participant still marked as recording is not
    // returned once the conference no longer records.
    if (!isRecording_) return UniRef<Participant>();
    for (const UniRef<Participant>& participant : participants_) {
        if (participant->getIsRecording()) return participant;
    }
    return UniRef<Participant>();
}

UniStr Conference::getRecordingParticipantDialstring() const {
    Lock guard(mutex_);
    // The stored dialstring wins, even when isRecording_ is false. If it is empty the recorder is
    // looked up, and that call locks mutex_ a second time on this thread, which works only because
    // the mutex is recursive.
    if (!recordingParticipantDialstring_.isEmpty()) return recordingParticipantDialstring_;
    UniRef<Participant> recorder = findRecordingParticipant();
    if (!recorder) return UniStr();
    return recorder->getDialstring().isEmpty() ? recorder->getLastValidDialstring()
                                               : recorder->getDialstring();
}

UniStr Conference::getRecordingParticipantDisplayName() const {
    Lock guard(mutex_);
    if (!recordingParticipantDisplayName_.isEmpty()) return recordingParticipantDisplayName_;
    UniRef<Participant> recorder = findRecordingParticipant();
    return recorder ? recorder->getDisplayName() : UniStr();
}

std::vector<UniRef<Participant>> Conference::snapshotParticipants() const {
    Lock guard(mutex_);
    // Copies the references, not the participants: the caller's list stays fixed while the
    // Participant objects are shared and go on changing. continueMergeWithActive uses this to
    // count and walk two conferences without holding either mutex.
    return participants_;
}

int Conference::getParticipantCount() const {
    Lock guard(mutex_);
    return static_cast<int>(participants_.size());
}

// ---- fields ----------------------------------------------------------------------------

int Conference::getState() const {
    // Each getter locks for itself, so on another thread two calls in a row may fall on either
    // side of an update and give values that do not belong together.
    Lock guard(mutex_);
    return state_;
}
bool Conference::getIsActive() const {
    Lock guard(mutex_);
    return isActive_;
}
ParticipantState Conference::getSelfState() const {
    Lock guard(mutex_);
    return selfState_;
}
UniStr Conference::getDialstring() const {
    Lock guard(mutex_);
    return dialstring_;
}
uint64_t Conference::getStartTimestamp() const {
    Lock guard(mutex_);
    return startTimestamp_;
}
bool Conference::getCallEscalationEnabled() const {
    Lock guard(mutex_);
    return callEscalationEnabled_;
}
bool Conference::getRecordingEnabled() const {
    Lock guard(mutex_);
    return recordingEnabled_;
}
bool Conference::getIsPublicRoom() const {
    Lock guard(mutex_);
    return isPublicRoom_;
}
bool Conference::getKickEnabled() const {
    Lock guard(mutex_);
    return kickEnabled_;
}
bool Conference::getMuteAllEnabled() const {
    Lock guard(mutex_);
    return muteAllEnabled_;
}
bool Conference::getMuteAll() const {
    Lock guard(mutex_);
    return muteAll_;
}
bool Conference::getIsRecording() const {
    Lock guard(mutex_);
    return isRecording_;
}
int Conference::getRecordingStatus() const {
    Lock guard(mutex_);
    // RECORDING_STARTING can come from sendStartRecording, before the service has reported
    // anything.
    return recordingStatus_;
}
int Conference::getPreviousRecordingStatus() const {
    Lock guard(mutex_);
    return previousRecordingStatus_;
}
UniStr Conference::getRecordingParticipantId() const {
    Lock guard(mutex_);
    return recordingParticipantId_;
}
UniStr Conference::getRecordingUserUUID() const {
    Lock guard(mutex_);
    return recordingUserUUID_;
}
UniStr Conference::getRecordingURL() const {
    Lock guard(mutex_);
    return recordingURL_;
}
UniStr Conference::getName() const {
    Lock guard(mutex_);
    return name_;
}
UniStr Conference::getDisplayName() const {
    Lock guard(mutex_);
    return displayName_;
}
UniStr Conference::getExtension() const {
    Lock guard(mutex_);
    return extension_;
}

// ---- names -----------------------------------------------------------------------------

const char* Conference::stateName(int state) {
    return state == STATE_ACTIVE ? "STATE_ACTIVE" : "STATE_UNKNOWN";
}

const char* Conference::recordingStatusName(int status) {
    if (status == RECORDING_STARTED) return "RECORDING_STARTED";
    if (status == RECORDING_STARTING) return "RECORDING_STARTING";
    return "RECORDING_STOPPED";
}

// Case does not matter, and empty or unknown text counts as stopped, so an unfamiliar word does
// not show a recording as running: "starting" gives 1, "paused" gives 0.
int Conference::recordingStatusFromText(const UniStrAbstract& text) {
    if (text.equalsIgnoreCase("STARTED")) return RECORDING_STARTED;
    if (text.equalsIgnoreCase("STARTING")) return RECORDING_STARTING;
    return RECORDING_STOPPED;
}

// ---- delivery --------------------------------------------------------------------------

std::vector<UniRef<Participant>> Conference::drainLifo(std::vector<UniRef<Participant>>& list) {
    // Copies from the back, so entries appended as A, B, C come out as C, B, A. The copies hold
    // references of their own, which keep a participant alive after the clear until it is
    // reported. Call it with mutex_ held, or an entry appended between the two steps would be
    // lost.
    std::vector<UniRef<Participant>> taken(list.rbegin(), list.rend());
    list.clear();
    return taken;
}

void Conference::notifyListener(bool reportMembership) {
    UniRef<ConferenceListener> listener = getListener();
    bool searchingStarted;
    bool searchingCompleted;
    bool layoutChanged;
    bool callLegChanged;
    bool recordingStarted;
    bool recordingStopped;
    bool recordingDidNotStart;
    {
        // Copied and reset under one guard before the first callback, so an event raised from a
        // callback or a later update sets its flag afresh and waits for the next round instead of
        // being wiped.
        Lock guard(mutex_);
        searchingStarted = selfSearchingStartedFlag_;
        searchingCompleted = selfSearchingCompletedFlag_;
        layoutChanged = selfLayoutInfoChangedFlag_;
        callLegChanged = selfServerCallLegIdChangedFlag_;
        recordingStarted = recordingStartedFlag_;
        recordingStopped = recordingStoppedFlag_;
        recordingDidNotStart = recordingDidNotStartFlag_;
        selfSearchingStartedFlag_ = selfSearchingCompletedFlag_ = false;
        selfLayoutInfoChangedFlag_ = selfServerCallLegIdChangedFlag_ = false;
        recordingStartedFlag_ = recordingStoppedFlag_ = recordingDidNotStartFlag_ = false;
    }
    // Without a listener the flags are already spent, while the three membership lists keep their
    // entries for a later call.
    if (!listener) return;

    if (searchingStarted || searchingCompleted || layoutChanged || callLegChanged) {
        // Looked up once, so that the four callbacks name the same participant and the local
        // reference keeps it alive through them. It is null when no self participant is listed.
        UniRef<Participant> self = findSelfParticipant();
        if (searchingStarted) listener->onSelfParticipantSearchingStarted(this, self.get());
        if (searchingCompleted) listener->onSelfParticipantSearchingCompleted(this, self.get());
        if (layoutChanged) listener->onSelfParticipantLayoutInfoChanged(this, self.get());
        if (callLegChanged) listener->onSelfParticipantServerCallLegIdChanged(this, self.get());
    }

    std::vector<UniRef<Participant>> joined;
    std::vector<UniRef<Participant>> didNotJoin;
    std::vector<UniRef<Participant>> left;
    {
        Lock guard(mutex_);
        // The lists are emptied even when reportMembership is false: the events are dropped, not
        // put off. A conference first seen with three participants reports no joins now and does
        // not report those three in the next round either.
        joined = drainLifo(joinedParticipants_);
        didNotJoin = drainLifo(didNotJoinParticipants_);
        left = drainLifo(leftParticipants_);
    }
    if (reportMembership) {
        for (const UniRef<Participant>& participant : joined) {
            listener->onParticipantJoined(this, participant.get());
        }
        for (const UniRef<Participant>& participant : didNotJoin) {
            listener->onParticipantDidNotJoin(this, participant.get());
        }
        for (const UniRef<Participant>& participant : left) {
            listener->onParticipantLeft(this, participant.get());
        }
    }

    // The single changes go out first and onConferenceUpdated last, on every round that has a
    // listener, so a receiver that refreshes its view there has already heard what changed.
    if (recordingStarted) listener->onRecordingStarted(this);
    if (recordingStopped) listener->onRecordingStopped(this);
    if (recordingDidNotStart) listener->onRecordingDidNotStart(this);
    listener->onConferenceUpdated(this);
}

// ---- text form --------------------------------------------------------------------------

UniStr Conference::toString(bool withParticipants) const {
    // Held to the end, also while the participants write their own text, so that the count and the
    // participant lines come from the same list.
    Lock guard(mutex_);
    UniStrBuf text;
    text.append("Conference|id=");
    text.append(id_);
    text.append(", state=");
    text.append(stateName(state_));
    text.append(", dialstring=");
    text.append(dialstring_);
    text.append(", name=");
    text.append(name_);
    text.append(", ext=");
    text.append(extension_);
    text.append(", escalationEnabled=");
    text.append(callEscalationEnabled_ ? 1 : 0);
    text.append(", #part=");
    text.append(static_cast<int>(participants_.size()));
    if (withParticipants) {
        for (size_t i = 0; i < participants_.size(); ++i) {
            // Each entry starts and ends with a line break, so between part0 and part1 there is an
            // empty line, and the text with participants ends in a line break unless the list is
            // empty.
            text.append("\n    part");
            text.append(static_cast<int>(i));
            text.append("=");
            if (participants_[i]) {
                text.append(participants_[i]->toString());
            } else {
                text.append("NULL");
            }
            text.append("\n");
        }
    }
    return UniStr(text);
}
