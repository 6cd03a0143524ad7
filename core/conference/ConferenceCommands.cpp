// The commands a conference sends to the service and the responses that
// answer them. A command, client to service (the manager adds "seqn" and
// "app_id"):
//
//   {"command": "conferenceInvite",
//    "params": {"conferenceId": "c1", "participants": [{"dialString": "sip:bob@example.com"}]}}
//
//   command                              params, in order
//   conferenceInvite (add)               conferenceId, participants [{dialString}]
//   conferenceKick                       conferenceId, participants [entry]
//   conferenceStartRecording / Stop...   conferenceId
//   conferenceParticipantChangeLayout    conferenceId, participantId,
//                                        participantContext?, layoutName
//   conferenceMute                       conferenceId, participants [entry], muted
//   conferenceMuteAll                    conferenceId, muted
//   conferenceInvite (merge, migration)  conferenceId, participants [entry of a self
//                                        participant]
//
// where an entry is {"id": participant id, "context": its context object
// when that has members}. The response carries "seqn" and "result":
// {"resCode": n, "conference": {...}}; the conference matches it to its one
// command in flight by kind and sequence number.

#include "base/logging/UniLogger.h"
#include "conference/Conference.h"
#include "conference/detail/ConferenceJsonRead.h"
#include "log/json/JSON_primitive.h"
#include "log/json/JsonSetStr.h"

using Kind = ConferenceRequestKind;
using Result = ConferenceResult;

namespace {

void setText(JSON_object& object, const char* name, const UniStrAbstract& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void setFlag(JSON_object& object, const char* name, bool value) {
    object.set(UniStr(name), JSON_primitive(value));
}

// {"command": name, "params": params}.
JSON_object makeCommand(const char* name, const JSON_object& params) {
    JSON_object command;
    setText(command, "command", UniStr(name));
    command.set(UniStr("params"), params);
    return command;
}

// The send steps start their params here and add their own members afterwards, following the order
// in the table above. The id need not be this conference's: a merge into the active conference
// passes that one's.
JSON_object paramsFor(const UniStrAbstract& conferenceId) {
    JSON_object params;
    setText(params, "conferenceId", conferenceId);
    return params;
}

// Three kinds share the conferenceInvite command, so the command name does not tell which of them
// a response belongs to. processInviteResponse accepts all three with this test and then branches
// on pending_.kind.
bool isInviteKind(Kind kind) {
    return kind == Kind::AddParticipant || kind == Kind::MergeWithActiveConference ||
           kind == Kind::MigrateFromActiveConference;
}

}  // namespace

// ---- posting (any thread) ------------------------------------------------------------------

void Conference::queue(ConferenceRequestPtr request) {
    // Loaded once, so that the null test and the call use the same pointer even if
    // detachFromManager runs in between on the manager's thread.
    ConferenceHost* host = host_.load(std::memory_order_acquire);
    if (host == nullptr) {
        // The request does not reach the manager's thread in this case. Its answer is given at
        // once on the calling thread, before the operation returns, so a listener must expect
        // result callbacks there too.
        answerUnprocessed(*request, Result::RES_ERROR_SEND_FAILURE);
        return;
    }
    host->postRequest(std::move(request));
}

uint32_t Conference::sendThroughHost(JSON_object& command) {
    ConferenceHost* host = host_.load(std::memory_order_acquire);
    // 0 means the command did not go out. sendTracked and the chained invites test for it, so 0
    // cannot serve as a real sequence number.
    return host != nullptr ? host->sendCommand(command) : 0;
}

uint32_t Conference::hostNowMs() {
    ConferenceHost* host = host_.load(std::memory_order_acquire);
    return host != nullptr ? host->nowMs() : 0;
}

UniRef<Conference> Conference::activeConference() {
    ConferenceHost* host = host_.load(std::memory_order_acquire);
    return host != nullptr ? host->getActiveConference() : UniRef<Conference>();
}

void Conference::addParticipant(const UniStrAbstract& dialString,
                                ConferenceCallerContextPtr context) {
    // Nothing is checked here. pending_ belongs to the manager's thread, so a refusal, such as a
    // command in flight or escalation switched off, is decided by the send step.
    ConferenceRequestPtr request =
        ConferenceRequest::command(Kind::AddParticipant, this, std::move(context));
    request->text = dialString;
    queue(std::move(request));
}

void Conference::removeParticipant(Participant* participant, ConferenceCallerContextPtr context) {
    ConferenceRequestPtr request =
        ConferenceRequest::command(Kind::RemoveParticipant, this, std::move(context));
    // The request's reference keeps the participant alive while it waits in the queue, even if an
    // update takes it out of the conference meanwhile.
    request->participant = UniRef<Participant>(participant);
    queue(std::move(request));
}

void Conference::startRecording(ConferenceCallerContextPtr context) {
    queue(ConferenceRequest::command(Kind::StartRecording, this, std::move(context)));
}

void Conference::stopRecording(ConferenceCallerContextPtr context) {
    queue(ConferenceRequest::command(Kind::StopRecording, this, std::move(context)));
}

void Conference::participantChangeLayout(Participant* participant, const UniStrAbstract& layoutName,
                                         ConferenceCallerContextPtr context) {
    ConferenceRequestPtr request =
        ConferenceRequest::command(Kind::ChangeParticipantLayout, this, std::move(context));
    request->participant = UniRef<Participant>(participant);
    // text carries the layout name here and the dialstring in addParticipant. answerUnprocessed
    // passes it on as a dialstring in both cases, but reportResult uses it for AddParticipant
    // alone.
    request->text = layoutName;
    queue(std::move(request));
}

void Conference::muteParticipant(Participant* participant, bool muted,
                                 ConferenceCallerContextPtr context) {
    ConferenceRequestPtr request =
        ConferenceRequest::command(Kind::MuteParticipant, this, std::move(context));
    request->participant = UniRef<Participant>(participant);
    request->muted = muted;
    queue(std::move(request));
}

void Conference::muteAll(bool muted, ConferenceCallerContextPtr context) {
    ConferenceRequestPtr request =
        ConferenceRequest::command(Kind::MuteAll, this, std::move(context));
    request->muted = muted;
    queue(std::move(request));
}

void Conference::mergeWithActive(ConferenceCallerContextPtr context) {
    // The active conference is not fixed at this point: the send step receives it as an argument,
    // and the second step asks the host for it again.
    queue(ConferenceRequest::command(Kind::MergeWithActiveConference, this, std::move(context)));
}

void Conference::migrateFromActive(ConferenceCallerContextPtr context) {
    queue(ConferenceRequest::command(Kind::MigrateFromActiveConference, this, std::move(context)));
}

// ---- results ---------------------------------------------------------------------------------

void Conference::reportResult(Kind kind, int code, ConferenceCallerContextPtr context,
                              const UniStr& dialString, Participant* participant) {
    // The reference is taken under the mutex and the callback made after its release. With no
    // listener the context is destroyed together with the parameter, and no callback is made.
    UniRef<ConferenceListener> listener = getListener();
    if (!listener) return;
    // Each callback takes over the context, so it must not be used after the switch. The
    // participant matters to the remove, layout and mute-one callbacks; the other kinds ignore
    // what is passed.
    switch (kind) {
        case Kind::AddParticipant:
            listener->onAddParticipantResult(this, dialString, code, std::move(context));
            break;
        case Kind::RemoveParticipant:
            listener->onRemoveParticipantResult(this, participant, code, std::move(context));
            break;
        case Kind::StartRecording:
            listener->onStartRecordingResult(this, code, std::move(context));
            break;
        case Kind::StopRecording:
            listener->onStopRecordingResult(this, code, std::move(context));
            break;
        case Kind::MergeWithActiveConference:
            listener->onMergeWithActiveResult(this, code, std::move(context));
            break;
        case Kind::MigrateFromActiveConference:
            listener->onMigrateFromActiveResult(this, code, std::move(context));
            break;
        case Kind::ChangeParticipantLayout:
            listener->onParticipantChangeLayoutResult(this, participant, code, std::move(context));
            break;
        case Kind::MuteParticipant:
            listener->onMuteParticipantResult(this, participant, code, std::move(context));
            break;
        case Kind::MuteAll:
            listener->onMuteAllResult(this, code, std::move(context));
            break;
        default:
            break;
    }
}

void Conference::answerUnprocessed(ConferenceRequest& request, int code) {
    // The answer carries the request's own dialstring and participant, which finishCommand no
    // longer has. pending_ is left alone, so a command already in flight goes on waiting for its
    // response.
    reportResult(request.kind, code, std::move(request.callerContext), request.text,
                 request.participant.get());
}

bool Conference::expireCommand(uint32_t nowMs) {
    // Whether a command is in flight is tested first, as sentAtMs has no meaning without one. A
    // command sent at 1000 ms has an age of 29999 at 30999 and stays; at 31000 its age is 30000
    // and it ends.
    if (!pending_.inFlight() || nowMs - pending_.sentAtMs < kCommandTimeoutMs) return false;
    endCommandInFlight("got no response in time");
    return true;
}

void Conference::abandonCommand() {
    if (pending_.inFlight()) endCommandInFlight("is abandoned with its conference");
}

void Conference::endCommandInFlight(const char* why) {
    // Logged before finishCommand, which clears the kind and sequence number named in the message.
    logger_->warn("%s Command %s seqN: %u %s; it ends with %s", toString(false).c_str(),
                  requestKindName(pending_.kind), pending_.seqN, why,
                  Result::resultName(Result::RES_ERROR_SEND_FAILURE));
    finishCommand(Result::RES_ERROR_SEND_FAILURE);
}

// ---- sending ----------------------------------------------------------------------------------

JSON_object Conference::participantEntry(const Participant& participant) {
    // Takes a reference, so null has to be ruled out before the call: the kick and mute steps test
    // their pointer, and inviteSelf gets a participant that selfToInvite has already found.
    JSON_object entry;
    setText(entry, "id", participant.getId());
    if (participant.getContext().getCount() > 0) {
        entry.set(UniStr("context"), participant.getContext());
    }
    return entry;
}

bool Conference::refusePending(Kind kind, ConferenceCallerContextPtr& context,
                               const UniStr& dialString, Participant* participant) {
    // The nine send steps call this first. True means that the caller has been answered and the
    // context moved away, so the step must return at once; false leaves the context untouched for
    // the step to use.
    if (!pending_.inFlight()) return false;
    reportResult(kind, Result::RES_ERROR_PENDING_COMMAND, std::move(context), dialString,
                 participant);
    return true;
}

bool Conference::sendTracked(JSON_object& command, Kind kind, ConferenceCallerContextPtr& context) {
    // The context is moved only after the send has worked. On failure it is still the caller's,
    // who needs it to report RES_ERROR_SEND_FAILURE to the right asker.
    const uint32_t seqn = sendThroughHost(command);
    if (seqn == 0) {
        pending_.clear();
        return false;
    }
    // The lines below set neither chained nor participant, so both have to come out of the clear
    // empty. A chained value of 1 left over from before would make continueMergeWithActive end a
    // new merge at its first response.
    pending_.clear();
    pending_.kind = kind;
    pending_.seqN = seqn;
    pending_.context = std::move(context);
    // The time limit runs from the send, so time spent waiting in the manager's queue does not
    // count against the service.
    pending_.sentAtMs = hostNowMs();
    return true;
}

void Conference::sendAddParticipant(const UniStr& dialString, ConferenceCallerContextPtr context) {
    if (refusePending(Kind::AddParticipant, context, dialString, nullptr)) return;
    // Read when the command is about to go out, not when it was queued, so a change brought by an
    // update in between counts.
    if (!getCallEscalationEnabled()) {
        reportResult(Kind::AddParticipant, Result::RES_ERROR_NOT_PERMITTED, std::move(context),
                     dialString, nullptr);
        return;
    }
    JSON_object params = paramsFor(id_);
    JSON_object invitee;
    setText(invitee, "dialString", dialString);
    JSON_array participants;
    participants.add(invitee);
    params.set(UniStr("participants"), participants);
    JSON_object command = makeCommand("conferenceInvite", params);
    if (!sendTracked(command, Kind::AddParticipant, context)) {
        reportResult(Kind::AddParticipant, Result::RES_ERROR_SEND_FAILURE, std::move(context),
                     dialString, nullptr);
    }
}

void Conference::sendRemoveParticipant(Participant* participant,
                                       ConferenceCallerContextPtr context) {
    if (refusePending(Kind::RemoveParticipant, context, UniStr(), participant)) return;
    JSON_object params = paramsFor(id_);
    JSON_array participants;
    if (participant != nullptr) participants.add(participantEntry(*participant));
    params.set(UniStr("participants"), participants);
    JSON_object command = makeCommand("conferenceKick", params);
    if (!sendTracked(command, Kind::RemoveParticipant, context)) {
        reportResult(Kind::RemoveParticipant, Result::RES_ERROR_SEND_FAILURE, std::move(context),
                     UniStr(), participant);
    }
}

void Conference::sendStartRecording(ConferenceCallerContextPtr context) {
    if (refusePending(Kind::StartRecording, context, UniStr(), nullptr)) return;
    JSON_object command = makeCommand("conferenceStartRecording", paramsFor(id_));
    if (!sendTracked(command, Kind::StartRecording, context)) {
        reportResult(Kind::StartRecording, Result::RES_ERROR_SEND_FAILURE, std::move(context),
                     UniStr(), nullptr);
        return;
    }
    // A service that never starts the recording then shows as "did not
    // start" with its next STOPPED.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Set only once the command is out: a failed send has returned above and leaves the status as
    // it was. The guard is needed because other threads may read the field through
    // getRecordingStatus.
    recordingStatus_ = RECORDING_STARTING;
}

// Leaves recordingStatus_ as it is, unlike sendStartRecording: a stop that was sent is not yet a
// recording that has stopped.
void Conference::sendStopRecording(ConferenceCallerContextPtr context) {
    if (refusePending(Kind::StopRecording, context, UniStr(), nullptr)) return;
    JSON_object command = makeCommand("conferenceStopRecording", paramsFor(id_));
    if (!sendTracked(command, Kind::StopRecording, context)) {
        reportResult(Kind::StopRecording, Result::RES_ERROR_SEND_FAILURE, std::move(context),
                     UniStr(), nullptr);
    }
}

void Conference::sendParticipantChangeLayout(Participant* participant, const UniStr& layoutName,
                                             ConferenceCallerContextPtr context) {
    if (refusePending(Kind::ChangeParticipantLayout, context, UniStr(), participant)) return;
    // The null test has to come first, as it protects the count call. A participant with no
    // available layouts has nothing to switch to, so the request is refused without asking the
    // service.
    if (participant == nullptr || participant->getAvailableLayoutCount() == 0) {
        reportResult(Kind::ChangeParticipantLayout, Result::RES_ERROR_NOT_PERMITTED,
                     std::move(context), UniStr(), participant);
        return;
    }
    JSON_object params = paramsFor(id_);
    setText(params, "participantId", participant->getId());
    {
        // Covers both reads of the context, so the member count tested and the object sent belong
        // together.
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (participant->getContext().getCount() > 0) {
            params.set(UniStr("participantContext"), participant->getContext());
        }
    }
    setText(params, "layoutName", layoutName);
    JSON_object command = makeCommand("conferenceParticipantChangeLayout", params);
    if (!sendTracked(command, Kind::ChangeParticipantLayout, context)) {
        reportResult(Kind::ChangeParticipantLayout, Result::RES_ERROR_SEND_FAILURE,
                     std::move(context), UniStr(), participant);
    }
}

void Conference::sendMuteParticipant(Participant* participant, bool muted,
                                     ConferenceCallerContextPtr context) {
    if (refusePending(Kind::MuteParticipant, context, UniStr(), participant)) return;
    JSON_object params = paramsFor(id_);
    JSON_array participants;
    if (participant != nullptr) participants.add(participantEntry(*participant));
    params.set(UniStr("participants"), participants);
    // The same command mutes and unmutes; only this flag differs. The response is matched by kind
    // and sequence number and does not depend on the direction.
    setFlag(params, "muted", muted);
    JSON_object command = makeCommand("conferenceMute", params);
    if (!sendTracked(command, Kind::MuteParticipant, context)) {
        reportResult(Kind::MuteParticipant, Result::RES_ERROR_SEND_FAILURE, std::move(context),
                     UniStr(), participant);
    }
}

void Conference::sendMuteAll(bool muted, ConferenceCallerContextPtr context) {
    if (refusePending(Kind::MuteAll, context, UniStr(), nullptr)) return;
    JSON_object params = paramsFor(id_);
    setFlag(params, "muted", muted);
    JSON_object command = makeCommand("conferenceMuteAll", params);
    if (!sendTracked(command, Kind::MuteAll, context)) {
        reportResult(Kind::MuteAll, Result::RES_ERROR_SEND_FAILURE, std::move(context), UniStr(),
                     nullptr);
    }
}

UniRef<Participant> Conference::selfToInvite(Kind kind, Conference* active,
                                             ConferenceCallerContextPtr& context) {
    // An empty result means that the refusal has been reported and the context is spent, so
    // callers simply return. With both a wrong active conference and a wrong self state, the
    // caller hears RES_ERROR_INVALID_ACTIVE_CONFERENCE, because this test comes first.
    if (active == nullptr || active == this) {
        reportResult(kind, Result::RES_ERROR_INVALID_ACTIVE_CONFERENCE, std::move(context),
                     UniStr(), nullptr);
        return UniRef<Participant>();
    }
    UniRef<Participant> self = findSelfParticipant();
    // A self participant in any state other than searching, or none at all, ends the merge or
    // migration before anything is sent.
    if (!self || self->getState() != ParticipantState::STATE_SEARCHING) {
        reportResult(kind, Result::RES_ERROR_INVALID_SELF_PARTICIPANT_STATE, std::move(context),
                     UniStr(), nullptr);
        return UniRef<Participant>();
    }
    return self;
}

void Conference::inviteSelf(Kind kind, const UniRef<Participant>& self,
                            ConferenceCallerContextPtr context) {
    // The first of two invites: this conference (id_) is asked to take in its own self
    // participant. The second follows from continueMergeWithActive or continueMigrateFromActive
    // once this one is answered with RES_OK.
    JSON_object params = paramsFor(id_);
    JSON_array participants;
    participants.add(participantEntry(*self));
    params.set(UniStr("participants"), participants);
    JSON_object command = makeCommand("conferenceInvite", params);
    if (!sendTracked(command, kind, context)) {
        reportResult(kind, Result::RES_ERROR_SEND_FAILURE, std::move(context), UniStr(), nullptr);
        return;
    }
    // Must come after sendTracked, which clears pending_ before filling it and would drop a
    // participant stored earlier.
    pending_.participant = self;
}

void Conference::sendMergeWithActive(Conference* active, ConferenceCallerContextPtr context) {
    const Kind kind = Kind::MergeWithActiveConference;
    if (refusePending(kind, context, UniStr(), nullptr)) return;
    UniRef<Participant> self = selfToInvite(kind, active, context);
    if (!self) return;
    // Each getter locks and releases the mutex of its own conference, so the two mutexes are never
    // held together here and no lock order between conferences arises.
    const bool thisPublic = getIsPublicRoom();
    const bool thisEscalation = getCallEscalationEnabled();
    const bool activePublic = active->getIsPublicRoom();
    const bool activeEscalation = active->getCallEscalationEnabled();
    // Refused when both are public, when a public one lacks escalation, or when neither has
    // escalation. What passes has a conference able to take the others in. Example: this one
    // private without escalation and the active one private with it gives false in all four terms,
    // and the second step then picks the active one.
    if ((thisPublic && activePublic) || (activePublic && !activeEscalation) ||
        (thisPublic && !thisEscalation) || (!thisEscalation && !activeEscalation)) {
        reportResult(kind, Result::RES_ERROR_NOT_PERMITTED, std::move(context), UniStr(), nullptr);
        return;
    }
    inviteSelf(kind, self, std::move(context));
}

void Conference::sendMigrateFromActive(Conference* active, ConferenceCallerContextPtr context) {
    const Kind kind = Kind::MigrateFromActiveConference;
    if (refusePending(kind, context, UniStr(), nullptr)) return;
    // Unlike a merge, a migration applies no public-room or escalation rule; the conditions of
    // selfToInvite are the only ones besides the command in flight.
    UniRef<Participant> self = selfToInvite(kind, active, context);
    if (!self) return;
    inviteSelf(kind, self, std::move(context));
}

// ---- responses -------------------------------------------------------------------------------

bool Conference::matchesResponse(const char* commandName, bool kindMatches, uint32_t seqn) {
    // A response that does not match leaves pending_ untouched, so the command in flight keeps
    // waiting. Example: mute 7 ran out of time and a second mute went out as 8; the late response
    // to 7 passes the kind test and is stopped by the sequence number.
    if (!kindMatches) {
        logger_->error(
            "%s Unexpected %s command response received, conference waiting for "
            "pending command: %s",
            toString(false).c_str(), commandName, requestKindName(pending_.kind));
        return false;
    }
    if (seqn != pending_.seqN) {
        logger_->error(
            "%s Invalid %s command response seqN received, conference waiting for "
            "seqN: %d, received: %d",
            toString(false).c_str(), commandName, static_cast<int>(pending_.seqN),
            static_cast<int>(seqn));
        return false;
    }
    return true;
}

void Conference::finishCommand(int resCode) {
    // Kind and context are saved before the clear, and the clear comes before the callback, so the
    // listener finds no command in flight when it is called. The dialstring and participant are
    // not kept for the answer; the asker is known by the context alone.
    const Kind kind = pending_.kind;
    ConferenceCallerContextPtr context = pending_.takeContext();
    pending_.clear();
    reportResult(kind, resCode, std::move(context), UniStr(), nullptr);
}

void Conference::processInviteResponse(const JSON_object&, uint32_t seqn, int resCode) {
    if (!matchesResponse("conferenceInvite", isInviteKind(pending_.kind), seqn)) return;
    // An add is complete with one response. A merge or migration goes to its own step, which
    // either sends the second invite or finishes the command.
    switch (pending_.kind) {
        case Kind::MergeWithActiveConference:
            continueMergeWithActive(resCode);
            break;
        case Kind::MigrateFromActiveConference:
            continueMigrateFromActive(resCode);
            break;
        default:
            finishCommand(resCode);
            break;
    }
}

void Conference::processKickResponse(const JSON_object&, uint32_t seqn, int resCode) {
    if (!matchesResponse("conferenceKick", pending_.kind == Kind::RemoveParticipant, seqn)) return;
    // No participant list changes here, even on success: the kicked participant goes when an
    // update no longer lists it.
    finishCommand(resCode);
}

void Conference::processStartRecordingResponse(const JSON_object&, uint32_t seqn, int resCode) {
    if (!matchesResponse("conferenceStartRecording", pending_.kind == Kind::StartRecording, seqn)) {
        return;
    }
    // recordingStatus_ keeps the value set by sendStartRecording whatever resCode says; it is left
    // to a later update.
    finishCommand(resCode);
}

void Conference::processStopRecordingResponse(const JSON_object&, uint32_t seqn, int resCode) {
    if (!matchesResponse("conferenceStopRecording", pending_.kind == Kind::StopRecording, seqn)) {
        return;
    }
    finishCommand(resCode);
}

void Conference::processChangeLayoutResponse(const JSON_object&, uint32_t seqn, int resCode) {
    if (!matchesResponse("participantChangeLayout", pending_.kind == Kind::ChangeParticipantLayout,
                         seqn)) {
        return;
    }
    finishCommand(resCode);
}

void Conference::processMuteResponse(const JSON_object&, uint32_t seqn, int resCode) {
    if (!matchesResponse("conferenceMute", pending_.kind == Kind::MuteParticipant, seqn)) return;
    finishCommand(resCode);
}

// The response of a mute-all carries the conference as the service now has
// it: the conference takes it over (without membership events) before the
// command ends.
void Conference::processMuteAllResponse(const JSON_object& message, uint32_t seqn, int resCode) {
    if (!matchesResponse("conferenceMuteAll", pending_.kind == Kind::MuteAll, seqn)) return;
    ConferenceCallerContextPtr context = pending_.takeContext();
    reportResult(Kind::MuteAll, resCode, std::move(context), UniStr(), nullptr);
    const JSON_object* result = conference_json::objectOf(message, "result");
    const JSON_object* conference =
        result != nullptr ? conference_json::objectOf(*result, "conference") : nullptr;
    // A response that lacks either object skips the update and just ends the command.
    if (conference != nullptr) {
        updateFromNotification(*conference);
        // With false, the membership events waiting after this update are dropped for good, while
        // the other pending events and onConferenceUpdated still go out.
        notifyListener(false);
    }
    pending_.clear();
}

// ---- merge and migration, second step ----------------------------------------------------------

int Conference::takeChainedInvite(JSON_object& command, ConferenceCallerContextPtr& context) {
    // Overwriting a command in flight would leave its caller without an
    // answer for ever.
    if (pending_.inFlight()) return Result::RES_ERROR_PENDING_COMMAND;
    // Called on the active conference by the one that merges into it. The kind is recorded here as
    // well, so the response passes isInviteKind in this conference and is reported to its listener
    // through onMergeWithActiveResult.
    if (!sendTracked(command, Kind::MergeWithActiveConference, context)) {
        return Result::RES_ERROR_SEND_FAILURE;
    }
    // Marks the coming response as the final one, so continueMergeWithActive finishes with it
    // instead of starting another second step.
    pending_.chained = 1;
    return Result::RES_OK;
}

void Conference::continueMigrateFromActive(int resCode) {
    // Runs for both responses. A first response other than RES_OK ends the command with its code;
    // with chained at 1, whatever code arrives is the final answer. So RES_OK twice means second
    // invite sent, then success reported.
    if (resCode != Result::RES_OK || pending_.chained == 1) {
        finishCommand(resCode);
        return;
    }
    // Asked for again, because the active conference may have changed or ended while the first
    // invite was under way.
    UniRef<Conference> active = activeConference();
    UniRef<Participant> activeSelf = active ? active->findSelfParticipant() : UniRef<Participant>();
    if (!activeSelf) {
        finishCommand(Result::RES_ERROR_INVALID_ACTIVE_CONFERENCE);
        return;
    }
    JSON_object params = paramsFor(id_);
    JSON_array participants;
    // This time the self participant of the active conference is invited, again into this one.
    participants.add(participantEntry(*activeSelf));
    params.set(UniStr("participants"), participants);
    JSON_object command = makeCommand("conferenceInvite", params);
    const uint32_t seqn = sendThroughHost(command);
    if (seqn == 0) {
        finishCommand(Result::RES_ERROR_SEND_FAILURE);
        return;
    }
    // Updated in place, because sendTracked would clear pending_ and with it the caller's context,
    // which is still needed for the final answer. Without the new number matchesResponse would
    // reject the second response, and the new time gives this invite the full kCommandTimeoutMs.
    pending_.seqN = seqn;
    pending_.chained = 1;
    pending_.sentAtMs = hostNowMs();
}

void Conference::continueMergeWithActive(int resCode) {
    if (resCode != Result::RES_OK || pending_.chained == 1) {
        finishCommand(resCode);
        return;
    }
    UniRef<Conference> active = activeConference();
    // This conference may have become the active one since the first invite went out; there is
    // then no second conference to merge with.
    if (!active || active.get() == this) {
        finishCommand(Result::RES_ERROR_INVALID_ACTIVE_CONFERENCE);
        return;
    }
    // The same two snapshots serve the size comparison and the list of movers, so the chosen
    // direction fits the participants that are sent.
    const std::vector<UniRef<Participant>> own = snapshotParticipants();
    const std::vector<UniRef<Participant>> theirs = active->snapshotParticipants();
    const bool thisPublic = getIsPublicRoom();
    const bool activePublic = active->getIsPublicRoom();
    const bool thisEscalation = getCallEscalationEnabled();
    const bool activeEscalation = active->getCallEscalationEnabled();
    bool intoThis;
    // A public room is the target whenever there is one. With two private ones that both have
    // escalation, the larger wins: 5 against 3 goes into this conference, while 3 against 3 goes
    // into the active one, as a tie is not greater. Otherwise the one with escalation is the
    // target: activeEscalation false gives intoThis true.
    if (thisPublic || activePublic) {
        intoThis = thisPublic;
    } else if (thisEscalation && activeEscalation) {
        intoThis = own.size() > theirs.size();
    } else {
        intoThis = !activeEscalation;
    }
    Conference* target = intoThis ? this : active.get();
    const std::vector<UniRef<Participant>>& movers = intoThis ? theirs : own;

    JSON_object params = paramsFor(target->getId());
    JSON_array participants;
    for (const UniRef<Participant>& mover : movers) {
        // When the movers go into the active conference, this conference's self participant is
        // left out. In the other direction all of the active conference's participants are sent,
        // its self participant included.
        if (!intoThis && mover->isSelf()) continue;
        participants.add(participantEntry(*mover));
    }
    params.set(UniStr("participants"), participants);
    JSON_object command = makeCommand("conferenceInvite", params);

    if (intoThis) {
        const uint32_t seqn = sendThroughHost(command);
        if (seqn == 0) {
            finishCommand(Result::RES_ERROR_SEND_FAILURE);
            return;
        }
        // The context stays in pending_, as in the migration; only the number, the mark and the
        // time change for the second invite.
        pending_.seqN = seqn;
        pending_.chained = 1;
        pending_.sentAtMs = hostNowMs();
        return;
    }
    // The final answer now comes to the active conference, which reports it
    // as its own: the caller's context goes with the command, and this
    // conference is free for its next command.
    ConferenceCallerContextPtr context = pending_.takeContext();
    // The context is passed by reference and is taken over only when the result is RES_OK.
    const int taken = active->takeChainedInvite(command, context);
    if (taken == Result::RES_OK) {
        // Nothing is reported here, since the active conference now owes the answer; finishing the
        // command as well would give the caller a second result.
        pending_.clear();
        return;
    }
    // After a refusal the context is still held here. It has to go back first, because
    // finishCommand takes it from pending_ and would otherwise report a result that cannot be tied
    // to its asker.
    pending_.context = std::move(context);
    finishCommand(taken);
}
