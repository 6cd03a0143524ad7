// Incoming conference calls: the one shown, the queue behind it, answering,
// rejecting and do not disturb.
#include <algorithm>

#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/ConfMan.h"

namespace state {

using bridge::ParticipantEntry;

void ConfMan::handleConfSearchingStarted(const fnd::Notification& notification) {
    // The cast is unchecked: whoever posts this notification must pass a CoreListenerHandler as
    // its object.
    const auto* dispatcher = static_cast<const bridge::CoreListenerHandler*>(notification.object);
    if (!dispatcher || !notification.userInfo.contains("conferenceId")) return;
    const auto room =
        dispatcher->getConferenceByID(notification.userInfo.value("conferenceId").toString());
    if (room) confSearchingStarted(room);
}

// Picks one participant to stand for the incoming conference, then shows it or queues it behind
// the call already shown.
void ConfMan::confSearchingStarted(const bridge::ConferenceEntry::Ref& room) {
    if (!room) return;
    const char* method = "-[ConfMan handleConfSearchingStarted:]";
    const auto data = room->data();
    const QString invitedBy =
        data->SelfParticipant ? data->SelfParticipant->data()->InvitedBy : QString();
    ParticipantEntry::Ref candidate;
    int index = 0;
    for (const auto& participant : data->Participants) {
        const auto fields = participant->data();
        if (fields->IsSelf) continue;
        // Without the self check, a missing self participant would leave invitedBy null, which
        // compares equal to a participant's empty ID.
        const bool inviter = data->SelfParticipant && invitedBy == fields->ID;
        log(method, QString("participant[%1] '%2' -- inviter=%3")
                        .arg(index++)
                        .arg(participant->name())
                        .arg(inviter ? 1 : 0));
        if (!participant->conference()) {
            participant->update([&room](ParticipantEntry::Data& d) { d.conference = room; });
        }
        // The first other participant is taken until the inviter turns up. With A and B in that
        // order and B the inviter, A is chosen first and then replaced; if A is the inviter, B
        // does not replace it.
        if (!candidate || inviter) candidate = participant;
    }
    // Remembers the room by participant so that roomOf still finds it when the participant has no
    // conference. emplace keeps an existing entry, so a repeated notification does not replace the
    // room.
    if (candidate) incomingRooms_.emplace(candidate.get(), room);
    if (firstIncomingCall) {
        // A repeated notification for a call already shown or queued must not add it twice.
        const bool known =
            candidate == firstIncomingCall.get() ||
            std::find(incomingCalls.begin(), incomingCalls.end(), candidate) != incomingCalls.end();
        if (candidate && !known) {
            log(method, "store this incoming call for later: " + candidate->name());
            incomingCalls.push_back(candidate);
        }
    } else {
        log(method,
            "handle first incoming call: " + (candidate ? candidate->name() : QString("(null)")));
        // If the conference has nobody but the user, candidate is null and no incoming call is
        // shown.
        firstIncomingCall = candidate;
    }
    updateNumIncomingCalls();
}

void ConfMan::handleConfSearchingComplete(const fnd::Notification& notification) {
    confSearchingComplete(notification.userInfo.value("conferenceId").toString());
}

// Drops a conference that has stopped ringing. If it is the one shown, the next in the queue takes
// its place; otherwise its calls are removed from the queue and the shown call stays.
void ConfMan::confSearchingComplete(const QString& conferenceID) {
    const char* method = "-[ConfMan handleConfSearchingComplete:]";
    const auto shownRoom = roomOf(firstIncomingCall.get());
    if (shownRoom && shownRoom->ID() == conferenceID) {
        log(method, QString("conference '%1' no longer incoming").arg(conferenceID));
        handleNextIncomingCall();
        return;
    }
    std::erase_if(incomingCalls, [&](const ParticipantEntry::Ref& call) {
        const auto room = roomOf(call);
        if (!room || room->ID() != conferenceID) return false;
        log(method, QString("next conference '%1' no longer incoming").arg(conferenceID));
        return true;
    });
    updateNumIncomingCalls();
}

// Moves the oldest queued call into view, or clears the view when the queue is empty. The call is
// copied out before the erase that removes it from the queue.
void ConfMan::handleNextIncomingCall() {
    const char* method = "-[ConfMan handleNextIncomingCall]";
    if (!incomingCalls.empty()) {
        auto next = incomingCalls.front();
        incomingCalls.erase(incomingCalls.begin());
        log(method, "handling next incoming call " + next->name());
        firstIncomingCall = next;
    } else if (firstIncomingCall) {
        log(method, "no more incoming calls");
        firstIncomingCall = nullptr;
    }
    updateNumIncomingCalls();
}

// The participant's own conference wins; the remembered room is only a fallback. Null means that
// neither is known, and callers must handle it.
bridge::ConferenceEntry::Ref ConfMan::roomOf(const ParticipantEntry::Ref& call) const {
    if (!call) return nullptr;
    if (auto room = call->conference()) return room;
    const auto held = incomingRooms_.find(call.get());
    return held == incomingRooms_.end() ? nullptr : held->second;
}

// Drops remembered rooms whose call is neither shown nor queued. The keys are plain pointers that
// keep nothing alive, so a stale one could later match a new participant at the same address.
void ConfMan::pruneIncomingRooms() {
    std::erase_if(incomingRooms_, [this](const auto& held) {
        if (firstIncomingCall.get().get() == held.first) return false;
        return std::none_of(
            incomingCalls.begin(), incomingCalls.end(),
            [&held](const ParticipantEntry::Ref& call) { return call.get() == held.first; });
    });
}

// To be called after every change to the shown call or the queue, since it also prunes the rooms.
// One shown and two queued count as 3.
void ConfMan::updateNumIncomingCalls() {
    pruneIncomingRooms();
    const int count = static_cast<int>(incomingCalls.size()) + (firstIncomingCall ? 1 : 0);
    if (numIncomingCallsCount.get() != count) numIncomingCallsCount = count;
}

// During a conference the call is merged into it by room ID, and nothing is merged if the room is
// unknown. Otherwise answerCall is used, which is not told which call is meant.
void ConfMan::answer(const ParticipantEntry::Ref& call) {
    const auto room = roomOf(call);
    if (conference) {
        if (facade_ && room) facade_->conferenceMergeWithActive(room->ID(), false);
    } else if (facade_) {
        facade_->answerCall();
    }
    // An answered call was not dialed, so the type of an earlier dial must not carry over to it.
    lastDialedType = QString("");
}

// Leaves the active conference for the incoming one, where answer would merge the two. Any
// presentation is stopped before the move.
void ConfMan::endAnswer() {
    if (!firstIncomingCall) {
        bonk();
        return;
    }
    stateRole_->stopPresentation();
    const auto room = roomOf(firstIncomingCall.get());
    if (facade_ && room) facade_->conferenceMigrateFromActive(room->ID(), false);
    answeredTime = QDateTime::currentDateTimeUtc();
    answeredAt_ = now();
    lastDialedType = QString("");
}

void ConfMan::answerFirstIncomingCall() {
    if (firstIncomingCall) answer(firstIncomingCall.get());
}

// A call with a known room is refused by removing the user from that conference; without one the
// facade's plain rejection is used. The call stays shown or queued here, and confSearchingComplete
// takes it away.
void ConfMan::reject(const ParticipantEntry::Ref& call) {
    if (!call) {
        log("-[ConfMan reject:]", "no call to reject");
        return;
    }
    const auto room = roomOf(call);
    if (!facade_) return;
    if (room) {
        const auto self = room->data()->SelfParticipant;
        facade_->conferenceRemoveParticipant(room->ID(), self ? self->data()->ID : QString(),
                                             QString(), false);
    } else {
        facade_->rejectCall();
    }
}

void ConfMan::rejectFirstIncomingCall() {
    if (firstIncomingCall) reject(firstIncomingCall.get());
}

void ConfMan::rejectIncomingCalls() {
    rejectFirstIncomingCall();
    // A copy: a rejection may be answered before the walk ends.
    const auto queued = incomingCalls;
    for (const auto& call : queued) reject(call);
}

void ConfMan::setDnd(bool on) {
    if (dnd.get() == on) return;
    dnd = on;
    log("-[ConfMan setDnd:]", QString("dnd=%1").arg(on ? 1 : 0));
    // The zero delay lets setDnd return before the rejections start from the run loop. Switching
    // do not disturb off starts no timer.
    if (on)
        dndTimer_ = fnd::RunLoopTimer::scheduled(
            0.0, [this] { rejectIncomingCalls(); }, clock_);
}

}  // namespace state
