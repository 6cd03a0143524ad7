/*
 * Answers the views' questions about the current call and passes their commands on to the
 * conference, a participant or the facade. initialize() registers the handlers through which
 * changes arrive; the questions read the members as they stand and refresh nothing. The
 * conference, the presenter and the facade may each be absent, in which case questions yield
 * false, an empty text or null and commands do nothing. Alerts, tones and application state go
 * through role pointers that start out at built-in defaults.
 */
#include "ui/state/ConfMan.h"

#include "platform/foundation/RunLoopClock.h"
#include "ui/bridge/facade/SdkManager.h"

namespace state {

ConfMan::ConfMan(fnd::NotificationCenter& center) : center_(center), observations_(center) {}

// The flag lives on the heap under shared ownership, so a copy held by a queued notice outlives
// this object and reads false from here on.
ConfMan::~ConfMan() {
    *alive_ = false;
}

// The lists are emptied before the handlers are registered, so the first notification meets no
// earlier calls.
void ConfMan::initialize() {
    calls.clear();
    incomingCalls.clear();
    using Handler = void (ConfMan::*)(const fnd::Notification&);
    const std::pair<const char*, Handler> handlers[] = {
        {"NotificationConferences", &ConfMan::handleConferencesChanged},
        {"NotificationConfSearchingStarted", &ConfMan::handleConfSearchingStarted},
        {"NotificationConfSearchingStopped", &ConfMan::handleConfSearchingComplete},
        {"NotificationConfResponse", &ConfMan::handleConfResponse},
        {"NotificationConfParticipantChanged", &ConfMan::handleConfParticipantChanged},
        {bridge::LineModel::NOTIFICATION, &ConfMan::handleLineChanged},
        {"NotificationCallFailed", &ConfMan::handleCallFailed},
        {"RequestMakeCallRedirect", &ConfMan::handleMakeCallRedirect},
    };
    for (const auto& [name, handler] : handlers) {
        // The init-capture copies the member pointer into the lambda, which therefore doesn't
        // depend on the local table after this method returns.
        observations_.observe(name, nullptr, [this, handler = handler](const fnd::Notification& n) {
            (this->*handler)(n);
        });
    }
}

// The message travels as an argument of "%s", so percent signs in names or numbers are not read as
// format directives.
void ConfMan::log(const char* method, const QString& message) const {
    DataManager::log(method, "%s", message.toUtf8().constData());
}

// The role pointer is used without a test, here and in showCallAlert(); it starts at a default
// role, and a setter must be given a role, not null.
void ConfMan::bonk() {
    tone_->bonk();
}

double ConfMan::now() const {
    return (clock_ ? *clock_ : fnd::RunLoopClock::main()).now();
}

void ConfMan::showCallAlert(const CallAlert& alert, std::function<void(bool)> done) {
    shell_->showCallAlert(alert, std::move(done));
}

// Setting the same entry again returns early and tells observers nothing. The previous call
// changes only for a real entry, so it survives the end of dialing: after A and then null, the
// first dialing call is none, the previous one is A and the count is 0.
void ConfMan::setFirstDialingCall(bridge::ParticipantEntry::Ref call) {
    if (call == firstDialingCall.get()) return;
    firstDialingCall = call;
    if (call) prevDialingCall = call;
    const int dialing = call ? 1 : 0;
    if (numDialingCallsCount.get() != dialing) numDialingCallsCount = dialing;
}

QString ConfMan::currentConferenceID() const {
    return conference ? conference->ID() : QString();
}

// True implies that a conference exists; participating() and canTerminateSome() dereference it on
// the strength of this.
bool ConfMan::isPublicRoom() const {
    return conference && conference->data()->IsPublicRoom;
}

// --- questions on the calls in progress ---------------------------------------

bool ConfMan::firstCallConnected() const {
    // True while the count goes from 0 to 1; a step from 0 to 2 or from 2 to 1 gives false.
    return numPrevConnectedCalls.get() == 0 && numConnectedCalls.get() == 1;
}

// The same record matches by identity, and a different record for the same party by its number.
// The first match in list order wins, whatever state that call is in.
bridge::ParticipantEntry::Ref ConfMan::findCallByContact(
    const bridge::ContactEntry::Ref& contact) const {
    if (!contact) return nullptr;
    for (const auto& call : calls) {
        const auto& own = call->data()->contact;
        if (own == contact || (own && contact->matchesNumber(own->SIP_ID()))) return call;
    }
    return nullptr;
}

// A connected call with the contact is enough. Otherwise the contact may be the public room
// itself, which need not be among the calls: it must be a meeting with participants, bear the
// room's display name and match its name or extension as a number.
bool ConfMan::participating(const bridge::ContactEntry::Ref& contact) const {
    if (!contact) return false;
    const auto call = findCallByContact(contact);
    if (call && call->isStateConnected()) return true;
    if (!isPublicRoom() || !contact->isMeeting() || !contact->hasParticipants()) return false;
    const auto room = conference->data();
    if (contact->name() != room->DisplayName) return false;
    return contact->matchesNumber(room->Name) || contact->matchesNumber(room->Extension);
}

// A record that no shared pointer owns locks to null and counts as not participating.
bool ConfMan::participating(const bridge::ContactEntry& contact) const {
    // The records ask about themselves; the lists hold them by reference.
    auto self = const_cast<bridge::ContactEntry&>(contact).weak_from_this().lock();
    return self && participating(self);
}

// Once there is a conference it alone decides; the last dialed contact is asked only while there
// is none.
bool ConfMan::isJoiningMeeting() const {
    if (conference) {
        const auto room = conference->data();
        return !room->CallEscalationEnabled && !room->IsPublicRoom && numConnectedCalls.get() == 1;
    }
    return lastDialedContact && lastDialedContact->isMeeting();
}

// A meeting contact settles the answer even when it says no; the contact of a single call is
// consulted only when the conference has none.
bool ConfMan::currentConferenceSupportsChat() const {
    if (!bridge::BridgeRoles::flags().supportsChat()) return false;
    if (const auto meeting = conference ? conference->MeetingContact() : nullptr) {
        return meeting->isAvailableForChat();
    }
    if (calls.size() == 1 && calls.front()->data()->contact) {
        return calls.front()->data()->contact->isAvailableForChat();
    }
    return false;
}

bool ConfMan::currentConferenceSupportsRecording() const {
    return conference && conference->data()->RecordingEnabled && !isJoiningMeeting() &&
           !isLastDialedTypePresentTo();
}

bool ConfMan::currentConferenceIsRecording() const {
    return conference && conference->data()->IsRecording && !isJoiningMeeting();
}

// Looks for a flagged participant first, then falls back on the name the room reports. That
// fallback entry is built from the name and isn't taken from the room's participants, so don't
// expect to find it there by identity.
bridge::ParticipantEntry::Ref ConfMan::currentConferenceRecordingParticipant() const {
    if (!conference) return nullptr;
    const auto room = conference->data();
    for (const auto& participant : room->Participants) {
        if (participant->data()->IsRecording) return participant;
    }
    if (room->RecordingParticipantDisplayName.isEmpty()) return nullptr;
    log("-[ConfMan currentConferenceRecordingParticipant]",
        "did not find a recording participant, using RecordingParticipantDisplayName=" +
            room->RecordingParticipantDisplayName);
    return bridge::ParticipantEntry::asRecordingParticipant(room->RecordingParticipantDisplayName);
}

QString ConfMan::currentConferencePresenter() const {
    return presentingParticipant ? presentingParticipant->displayableName() : QString();
}

bool ConfMan::currentConferenceReceivingPresentation() const {
    return presentingParticipant && !presentingParticipant->data()->IsSelf;
}

bool ConfMan::currentConferenceSupportsPresentation() const {
    return conference && conference->participantsSupportPresentation();
}

// The result says whether recording was permitted, not that it began: without a facade nothing is
// sent and it is still true.
bool ConfMan::startRecording() {
    if (!conference || !currentConferenceSupportsRecording()) return false;
    if (facade_) facade_->startRecording(conference->ID());
    return true;
}

void ConfMan::stopRecording() {
    if (conference && facade_) facade_->stopRecording(conference->ID());
}

bool ConfMan::supportsMuteAll() const {
    return conference && conference->data()->IsMuteAllEnabled && !isLastDialedTypePresentTo();
}

bool ConfMan::allMuted() const {
    return conference && conference->data()->IsAllMuted;
}

bool ConfMan::allOthersMuted() const {
    return conference && conference->data()->IsAllOthersAllMuted;
}

void ConfMan::muteAll(bool muted) {
    if (conference) conference->muteAll(muted);
}

void ConfMan::toggleMuteAll() {
    if (conference) conference->toggleMuteAll();
}

// Reads the flags of the user's own participant entry, not those of the conference that
// supportsMuteAll() and allMuted() use.
bool ConfMan::supportsSelfMuteInAll() const {
    const auto self = conference ? conference->data()->SelfParticipant : nullptr;
    return self && self->data()->IsMuteAllEnabled;
}

bool ConfMan::selfMutedInAll() const {
    const auto self = conference ? conference->data()->SelfParticipant : nullptr;
    return self && self->data()->IsAllMuted;
}

void ConfMan::toggleSelfMuteInAll() {
    const auto self = conference ? conference->data()->SelfParticipant : nullptr;
    if (self) self->toggleMuteAll();
}

// Promotes the first data call in the list and stops; later ones stay as they are.
void ConfMan::promoteToVoiceCall() {
    for (const auto& call : calls) {
        if (call->isData()) {
            call->promoteToVoice();
            return;
        }
    }
}

// Voice calls qualify here as well as data calls, and again only the first match is promoted.
void ConfMan::promoteToVideoCall() {
    for (const auto& call : calls) {
        if (call->isVoice() || call->isData()) {
            call->promoteToVideo();
            return;
        }
    }
}

void ConfMan::terminate(const bridge::ParticipantEntry::Ref& call) {
    if (call) call->terminate();
}

// Without a connected line this does nothing, so a call that is still dialing is not ended here.
void ConfMan::terminateSelf() {
    if (lineConnectedFlag.get() && facade_) facade_->endCall();
}

// Needs at least two calls in a public room and a user who isn't a guest. Past these tests the
// user must own the meeting or be its lecturer or moderator. The public room test has to come
// before the conference is dereferenced below.
bool ConfMan::canTerminateSome() const {
    if (stateRole_->zunGuest() || numTotalCalls.get() < 2) return false;
    if (bridge::BridgeRoles::flags().lastDialedAsPresentation() || !isPublicRoom()) return false;
    const auto meeting = conference->MeetingContact();
    if (!meeting) return false;
    if (meeting->isOwnedByMe()) return true;
    const auto lecturer = meeting->lecturer();
    const auto moderator = meeting->moderator();
    return (lecturer && lecturer->isSelf()) || (moderator && moderator->isSelf());
}

// The answered time serves only as the mark that a call was answered; the length comes from two
// clock readings, so 100.0 at the answer and 160.5 now give 60.5. answeredAt_ must therefore be
// taken from the same clock as now().
double ConfMan::elapsedTime() const {
    return answeredTime.get().isValid() ? now() - answeredAt_ : 0.0;
}

}  // namespace state
