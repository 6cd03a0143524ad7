// Line states, the current conference, and the counters of its calls.
#include "platform/foundation/MainQueue.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/shell/kit/DateFormatting.h"
#include "ui/state/ConfMan.h"

namespace state {

using bridge::LineModel;
using bridge::ParticipantEntry;

// The object is cast unchecked, so whoever posts this notification must pass a LineModel. A null
// object is ignored, and the work goes on from one snapshot.
void ConfMan::handleLineChanged(const fnd::Notification& notification) {
    const auto* line = static_cast<const LineModel*>(notification.object);
    if (line) lineChanged(line->snapshot());
}

// The state step runs first, because the values derived below read the channels, the conference
// and the connected flag that it sets or clears.
void ConfMan::lineChanged(const LineModel::Snapshot& line) {
    log("-[ConfMan handleLineChanged:]",
        QString("line %1 status %2/%3 video=%4 pres=%5")
            .arg(line.lineNum)
            .arg(line.lineStatus)
            .arg(line.lineStatusSubType)
            .arg(line.hasVideo() ? 1 : 0)
            .arg(line.mediaChannels && line.mediaChannels->supportsH239() ? 1 : 0));
    bool changed = false;
    switch (line.lineStatus) {
        case LineModel::DIALTONE:
        case LineModel::REMOTE_RINGING:
        case LineModel::EARLY_MEDIA:
            lineDialing(line);
            break;
        case LineModel::INCOMING:
            // Incoming calls reach the interface through conference searching.
            break;
        case LineModel::CONNECTED:
            lineConnectedStep(line, changed);
            break;
        case LineModel::TERMINATED:
            lineTerminated();
            break;
        // Any other state drops the dialing entry, while INCOMING leaves it in place.
        default:
            setFirstDialingCall(nullptr);
            break;
    }
    copyMediaFlags(line, changed);
    const bool wantedPresentationOnly = mediaChannels && mediaChannels->isPresentationOnly();
    setIfChanged(presentationOnly, wantedPresentationOnly, changed);
    const auto meeting = conference ? conference->MeetingContact() : nullptr;
    // H.239 channels alone are not enough: the line also needs video or a conference whose contact
    // is a meeting. An audio-only line in a meeting gets true, the same line outside one gets
    // false.
    const bool wantedPresentation = mediaChannels && mediaChannels->supportsH239() &&
                                    (line.hasVideo() || (meeting && meeting->isMeeting()));
    setIfChanged(supportsPresentation, wantedPresentation, changed);
    const bool endable = lineConnectedFlag.get() && !isLastDialedTypePresentTo();
    // Compared first because an assignment tells the observers even when the value stays the same.
    if (callEndable.get() != endable) callEndable = endable;
    updateCallInWindow();
    // After a termination the conference is null and lineTerminated has already recounted, so this
    // step is skipped.
    if (changed && conference) updateCallCounters(&conference->data()->Participants);
}

// The dialed contact is used up by the first event that finds it. If DIALTONE comes first, it
// creates the entry; a later REMOTE_RINGING finds no contact and only marks that entry as ringing.
void ConfMan::lineDialing(const LineModel::Snapshot& line) {
    if (lastDialedContact) {
        auto call =
            ParticipantEntry::forCall(line.lineStatus, line.dialString, line.getDisplayName(),
                                      lastDialedContact.get(), lastDialedType.get());
        setFirstDialingCall(call);
        lastDialedContact = nullptr;
        log("-[ConfMan handleLineChanged:]", "dialed " + call->name());
    }
    if (line.lineStatus == LineModel::REMOTE_RINGING && firstDialingCall) {
        firstDialingCall->update([](ParticipantEntry::Data& data) {
            data.IsRinging = true;
            data.State = ParticipantEntry::SEARCHING;
        });
        // Assigned again so that its observers hear of the ringing.
        firstDialingCall = firstDialingCall.get();
    }
}

// May run many times during one call, since media changes also arrive in the CONNECTED state. The
// guards on answeredTime and lineConnectedFlag keep the start-of-call work to the first time.
void ConfMan::lineConnectedStep(const LineModel::Snapshot& line, bool& changed) {
    log("-[ConfMan handleLineChanged:]", "line connected");
    if (!answeredTime.get().isValid()) {
        // A timer left from the previous call would otherwise fire during this one. The old
        // duration is cleared here in its place.
        fnd::invalidateTimer(lastCallDurationTimer);
        lastCallDuration = 0.0;
        lastCallDurationLabel = QString();
        answeredTime = QDateTime::currentDateTimeUtc();
        // The call's length is later measured from answeredAt_; answeredTime only tells whether an
        // answer was recorded.
        answeredAt_ = now();
    }
    failedCallRedial = QString();
    setFirstDialingCall(nullptr);
    if (!lineConnectedFlag.get()) {
        lineConnectedFlag = true;
        badNetworkQuality = false;
        badNetworkQualityDuringCall = false;
    }
    const auto& channels = line.mediaChannels;
    // Channels are compared by content, so an equal snapshot in a new object does not replace the
    // held one. When both are null, same is false, but the pointer comparison below still finds
    // nothing to do.
    const bool same = mediaChannels && channels && *mediaChannels.get() == *channels;
    if (!same && mediaChannels.get() != channels) {
        mediaChannels = channels;
        log("-[ConfMan handleLineChanged:]",
            "channels " + (channels ? channels->description() : QString("(null)")));
        changed = true;
    }
}

// The first part runs for a line that never connected too; the part after the early return only
// for one that did. A repeated TERMINATED stops there, so it neither overwrites the duration nor
// restarts its timer.
void ConfMan::lineTerminated() {
    log("-[ConfMan handleLineChanged:]", "line terminated, clean up active conference");
    conference = nullptr;
    mediaChannels = nullptr;
    // Null counts as an empty list: the counters fall to zero, and do-not-disturb is switched off
    // if it was on.
    updateCallCounters(nullptr);
    setFirstDialingCall(nullptr);
    incomingCalls.clear();
    firstIncomingCall = nullptr;
    updateNumIncomingCalls();
    if (!lineConnectedFlag.get()) return;
    if (answeredTime.get().isValid()) {
        // With answeredAt_ at 100.0 and now() at 160.7, the duration is about 60.7, and the label
        // is made from the whole 60 seconds.
        const double seconds = now() - answeredAt_;
        lastCallDuration = seconds;
        lastCallDurationLabel =
            kit::DateExtras::formatSecondsAsFriendlyTime(static_cast<int64_t>(seconds));
        answeredTime = QDateTime();
    } else {
        // A negative duration marks a connected call without an answer time, distinct from the 0.0
        // of a cleared one.
        lastCallDuration = -1.0;
        lastCallDurationLabel = QString("");
    }
    fnd::invalidateTimer(lastCallDurationTimer);
    lastCallDurationTimer = fnd::RunLoopTimer::scheduled(
        LAST_CALL_DURATION_SECONDS, [this] { handleLastCallDurationTimer(); }, clock_);
    // Cleared after the duration and label are set, so observers of the flag already find them in
    // place.
    lineConnectedFlag = false;
    shell_->setCallInWindowOn(false);
}

// One shared flag collects the differences, so a single changed value is enough for a recount. The
// recount needs these values first: far camera control depends on hasVideoFlag and hasH224Tx.
void ConfMan::copyMediaFlags(const LineModel::Snapshot& line, bool& changed) {
    setIfChanged(hasVideoFlag, line.hasVideo(), changed);
    setIfChanged(hasAudio, line.hasAudio(), changed);
    setIfChanged(hasPresentationRx, line.hasPresentationRx, changed);
    setIfChanged(hasPresentationTx, line.hasPresentationTx, changed);
    setIfChanged(hasH224Tx, line.hasDataTx, changed);
}

// A received presentation counts like video here; one that is only being sent does not.
void ConfMan::updateCallInWindow() {
    const bool on = lineConnectedFlag.get() && stateRole_->autoResizing() &&
                    (hasVideoFlag.get() || hasPresentationRx.get());
    shell_->setCallInWindowOn(on);
}

void ConfMan::handleLastCallDurationTimer() {
    lastCallDurationLabel = QString();
    lastCallDuration = 0.0;
}

void ConfMan::handleConferencesChanged(const fnd::Notification& notification) {
    const auto* dispatcher = static_cast<const bridge::CoreListenerHandler*>(notification.object);
    if (!dispatcher) return;
    conferencesChanged(dispatcher->isLineConnected(0), dispatcher->isLineConnected(1),
                       dispatcher->getCurrentConference());
}

void ConfMan::conferencesChanged(bool line0Connected, bool line1Connected,
                                 bridge::ConferenceEntry::Ref current) {
    const qsizetype held = conference ? conference->data()->ParticipantsCount : 0;
    log("-[ConfMan handleConferencesChanged:]",
        QString("line connected line1=%1 line2=%2, numParticipants=%3")
            .arg(line0Connected ? 1 : 0)
            .arg(line1Connected ? 1 : 0)
            .arg(held));
    // Only a change between two existing conferences with different IDs is a switch; the first
    // conference of a call and its end are not.
    if (line0Connected && conference && current && conference->ID() != current->ID()) {
        // Delivered after this handler has finished.
        fnd::NotificationCenter* center = &center_;
        // The queued block may run after this object has gone, so it posts only if the shared flag
        // still exists and is true.
        std::weak_ptr<bool> alive = alive_;
        fnd::MainQueue::async([center, alive, self = this] {
            const auto living = alive.lock();
            if (living && *living) center->post(CONFERENCE_SWITCHED, self);
        });
    }
    conference = line0Connected ? current : nullptr;
    if (!conference) return;
    updateCallCounters(&conference->data()->Participants);
    if (mediaChannels && !mediaChannels->supportsH239() &&
        currentConferenceSupportsPresentation()) {
        // The line's channels are an immutable snapshot: the enabled form
        // replaces them.
        auto enabled = std::make_shared<bridge::CoreMediaChannels>(*mediaChannels.get());
        // Enabled on the copy before it is published, so observers never see the half-prepared
        // channels.
        enabled->enableH239();
        mediaChannels = enabled;
        supportsPresentation = enabled->supportsH239();
    }
}

// In a private call of two, the own entry is left out: self and one other give one call, the
// other's. With three participants everyone counts and the list starts with self. If only own
// entries exist, the last one reached is counted and the first is listed.
CallCounts countCalls(const std::vector<ParticipantEntry::Ref>& participants, bool publicRoom,
                      const ParticipantEntry* dialing) {
    CallCounts counts;
    const bool countAll = participants.size() > 2 || publicRoom;
    ParticipantEntry::Ref firstOwn;
    for (const auto& entry : participants) {
        const bool own = entry->data()->IsSelf;
        if (own) {
            ++counts.own;
            if (!firstOwn) firstOwn = entry;
        }
        // Checked before the filter below. The own entry never becomes the presenter, and among
        // several others the last one wins.
        if (entry->isPresenting() && !own) counts.presenter = entry;
        const bool counted =
            countAll || static_cast<size_t>(counts.own) == participants.size() || !own;
        if (!counted) continue;
        counts.connected += entry->isStateConnected();
        counts.video += entry->isVideo();
        counts.voice += entry->isVoice();
        counts.data += entry->isData();
        counts.terminating += entry->isStateTerminating();
        counts.terminated += entry->isStateTerminated();
        if (!own) counts.calls.push_back(entry);
        if (dialing && entry->matchesParticipant(*dialing)) counts.dialingMatch = entry;
    }
    // Own entries were kept out of the list in the loop, so that just the first is added, at the
    // front.
    if (firstOwn && (countAll || counts.calls.empty())) {
        counts.calls.insert(counts.calls.begin(), firstOwn);
    }
    return counts;
}

// Counts first, then updates the members one by one while gathering their old and new values for a
// single notification.
void ConfMan::updateCallCounters(const std::vector<ParticipantEntry::Ref>* participants) {
    static const std::vector<ParticipantEntry::Ref> none;
    const CallCounts counts = countCalls(participants ? *participants : none, isPublicRoom(),
                                         firstDialingCall.get().get());
    // The conference's own entry takes over from the one made when dialing.
    if (counts.dialingMatch) setFirstDialingCall(counts.dialingMatch);
    calls = counts.calls;

    QVariantMap changes;
    // Only records the change and reports it; the caller assigns afterwards, since the old value
    // must be read first. Going from 1 to 2 video calls stores numVideoCallsOld as 1 and
    // numVideoCalls as 2.
    const auto count = [&changes](fnd::Observable<int>& member, int value, const char* name,
                                  const char* oldName) {
        if (member.get() == value) return false;
        changes.insert(oldName, member.get());
        changes.insert(name, value);
        return true;
    };
    if (count(numTotalCalls, static_cast<int>(calls.size()), "numTotalCalls", "numTotalCallsOld")) {
        numTotalCalls = static_cast<int>(calls.size());
    }
    if (count(numConnectedCalls, counts.connected, "numConnectedCalls", "numConnectedCallsOld")) {
        // Saved before the overwrite and only on a change, so it holds the last different count.
        numPrevConnectedCalls = numConnectedCalls.get();
        numConnectedCalls = counts.connected;
    }
    if (count(numVideoCalls, counts.video, "numVideoCalls", "numVideoCallsOld")) {
        numVideoCalls = counts.video;
    }
    if (count(numVoiceCalls, counts.voice, "numVoiceCalls", "numVoiceCallsOld")) {
        numVoiceCalls = counts.voice;
    }
    if (count(numDataCalls, counts.data, "numDataCalls", "numDataCallsOld")) {
        numDataCalls = counts.data;
    }
    if (presentingParticipant.get() != counts.presenter) {
        // The new presenter only; none when the presenter went away.
        if (counts.presenter) {
            changes.insert("presentingParticipant", QVariant::fromValue(counts.presenter));
        } else {
            changes.insert("presentingParticipant", QVariant());
        }
        presentingParticipant = counts.presenter;
    }
    if (count(numTerminatingCalls, counts.terminating, "numTerminatingCalls",
              "numterminatingCallsOld")) {
        numTerminatingCalls = counts.terminating;
    }
    if (count(numTerminatedCalls, counts.terminated, "numTerminatedCalls",
              "numTerminatedCallsOld")) {
        numTerminatedCalls = counts.terminated;
    }
    // Needs the new numVideoCalls, hence its place after the counters. One video call with video
    // and H.224 sending gives true; a second video call or a public room gives false.
    const bool fecc =
        !isPublicRoom() && numVideoCalls.get() == 1 && hasVideoFlag.get() && hasH224Tx.get();
    if (hasFeccFar.get() != fecc) {
        changes.insert("hasFeccFarOld", hasFeccFar.get());
        changes.insert("hasFeccFar", fecc);
        hasFeccFar = fecc;
    }
    // Posted once the members hold their new values; a recount without differences posts nothing.
    if (!changes.isEmpty()) center_.post(CALL_STATE_CHANGED, this, changes);
    log("-[ConfMan updateCallCounters:]",
        QString("calls=%1/%2 vid=%3 voc=%4 dat=%5 in=%6 out=%7 term=%8/%9 self=%10 fecc=%11 "
                "pres=%12")
            .arg(numConnectedCalls.get())
            .arg(numTotalCalls.get())
            .arg(numVideoCalls.get())
            .arg(numVoiceCalls.get())
            .arg(numDataCalls.get())
            .arg(numIncomingCallsCount.get())
            .arg(numDialingCallsCount.get())
            .arg(numTerminatingCalls.get())
            .arg(numTerminatedCalls.get())
            .arg(counts.own)
            .arg(hasFeccFar.get() ? 1 : 0)
            .arg(presentingParticipant ? presentingParticipant->displayableName()
                                       : QString("(null)")));
    // Raised on each recount, even when no notification was posted.
    someCallStateChanged = someCallStateChanged.get() + 1;
    if (numTotalCalls.get() < 1 && dnd.get()) setDnd(false);
}

}  // namespace state
