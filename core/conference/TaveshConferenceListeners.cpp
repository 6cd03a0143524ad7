/*
 * Relays the conference layer's callbacks to the ConferenceCore, which does the actual work. Each
 * method tests core_ and then calls the core directly on the calling thread, so the core has
 * finished handling an event before the callback returns. Command results also carry the caller's
 * context, which is moved on to the core, while conferences and participants pass through as plain
 * pointers. The test only tells a null pointer from a set one, so the core must stay alive as long
 * as core_ points to it.
 */
#include "conference/TaveshConferenceListeners.h"

// The context is an untyped pointer that is handed on without being looked at.
void TaveshConferenceManagerListener::onInitialization(bool success, int serverApiVersion,
                                                       void* context) {
    if (core_ != nullptr) core_->onInitialization(success, serverApiVersion, context);
}

void TaveshConferenceManagerListener::onTermination(bool success, void* context) {
    if (core_ != nullptr) core_->onTermination(success, context);
}

// No reference to the manager or the conference is taken here; one that must outlast the call has
// to be taken by the core.
void TaveshConferenceManagerListener::onConferenceCreated(ConferenceManager* manager,
                                                          Conference* conference) {
    if (core_ != nullptr) core_->onConferenceCreated(manager, conference);
}

void TaveshConferenceManagerListener::onConferenceDestroyed(ConferenceManager* manager,
                                                            Conference* conference) {
    if (core_ != nullptr) core_->onConferenceDestroyed(manager, conference);
}

bool TaveshConferenceManagerListener::sendConferencingMessage(const UniStr& text) {
    // The && skips the core when the pointer is null, so false can mean either that there is no
    // core or that the core itself answered false.
    return core_ != nullptr && core_->sendConferencingMessage(text);
}

// In the sequences the tests expect, this follows the more specific callbacks of the same change,
// such as onRecordingDidNotStart or onMuteAllResult.
void TaveshConferenceListener::onConferenceUpdated(Conference* conference) {
    if (core_ != nullptr) core_->onConferenceUpdated(conference);
}

// The context arrives by value and is moved on, so it must not be used after the call. Without a
// core it is simply destroyed when the method returns, and no result is reported.
void TaveshConferenceListener::onMergeWithActiveResult(Conference* conference, int resCode,
                                                       ConferenceCallerContextPtr context) {
    if (core_ != nullptr) core_->onMergeWithActiveResult(conference, resCode, std::move(context));
}

void TaveshConferenceListener::onMigrateFromActiveResult(Conference* conference, int resCode,
                                                         ConferenceCallerContextPtr context) {
    if (core_ != nullptr) {
        core_->onMigrateFromActiveResult(conference, resCode, std::move(context));
    }
}

// dialString is the requested address when the invite was refused before sending, but empty when
// the result comes from a service response. Match results to requests by the context, not by this
// string.
void TaveshConferenceListener::onAddParticipantResult(Conference* conference,
                                                      const UniStr& dialString, int resCode,
                                                      ConferenceCallerContextPtr context) {
    if (core_ != nullptr) {
        core_->onAddParticipantResult(conference, dialString, resCode, std::move(context));
    }
}

// participant is null when the result comes from a response; a refusal before sending passes the
// one the caller named. The core has to accept both.
void TaveshConferenceListener::onRemoveParticipantResult(Conference* conference,
                                                         Participant* participant, int resCode,
                                                         ConferenceCallerContextPtr context) {
    if (core_ != nullptr) {
        core_->onRemoveParticipantResult(conference, participant, resCode, std::move(context));
    }
}

void TaveshConferenceListener::onStartRecordingResult(Conference* conference, int resCode,
                                                      ConferenceCallerContextPtr context) {
    if (core_ != nullptr) core_->onStartRecordingResult(conference, resCode, std::move(context));
}

void TaveshConferenceListener::onStopRecordingResult(Conference* conference, int resCode,
                                                     ConferenceCallerContextPtr context) {
    if (core_ != nullptr) core_->onStopRecordingResult(conference, resCode, std::move(context));
}

// A null participant is possible here even for a refusal, since a layout change requested for no
// participant is also answered through this callback.
void TaveshConferenceListener::onParticipantChangeLayoutResult(Conference* conference,
                                                               Participant* participant,
                                                               int resCode,
                                                               ConferenceCallerContextPtr context) {
    if (core_ != nullptr) {
        core_->onParticipantChangeLayoutResult(conference, participant, resCode,
                                               std::move(context));
    }
}

void TaveshConferenceListener::onMuteParticipantResult(Conference* conference,
                                                       Participant* participant, int resCode,
                                                       ConferenceCallerContextPtr context) {
    if (core_ != nullptr) {
        core_->onMuteParticipantResult(conference, participant, resCode, std::move(context));
    }
}

// A response to this command can carry the whole conference, in which case onConferenceUpdated
// follows.
void TaveshConferenceListener::onMuteAllResult(Conference* conference, int resCode,
                                               ConferenceCallerContextPtr context) {
    if (core_ != nullptr) core_->onMuteAllResult(conference, resCode, std::move(context));
}

void TaveshConferenceListener::onSelfParticipantSearchingStarted(Conference* conference,
                                                                 Participant* self) {
    if (core_ != nullptr) core_->onSelfParticipantSearchingStarted(conference, self);
}

void TaveshConferenceListener::onSelfParticipantSearchingCompleted(Conference* conference,
                                                                   Participant* self) {
    if (core_ != nullptr) core_->onSelfParticipantSearchingCompleted(conference, self);
}

void TaveshConferenceListener::onSelfParticipantLayoutInfoChanged(Conference* conference,
                                                                  Participant* self) {
    if (core_ != nullptr) core_->onSelfParticipantLayoutInfoChanged(conference, self);
}

void TaveshConferenceListener::onSelfParticipantServerCallLegIdChanged(Conference* conference,
                                                                       Participant* self) {
    if (core_ != nullptr) core_->onSelfParticipantServerCallLegIdChanged(conference, self);
}

// Comes from notifications: a participant who first appears in a mute-all response is not
// announced through this callback.
void TaveshConferenceListener::onParticipantJoined(Conference* conference,
                                                   Participant* participant) {
    if (core_ != nullptr) core_->onParticipantJoined(conference, participant);
}

void TaveshConferenceListener::onParticipantDidNotJoin(Conference* conference,
                                                       Participant* participant) {
    if (core_ != nullptr) core_->onParticipantDidNotJoin(conference, participant);
}

void TaveshConferenceListener::onParticipantLeft(Conference* conference, Participant* participant) {
    if (core_ != nullptr) core_->onParticipantLeft(conference, participant);
}

void TaveshConferenceListener::onRecordingStarted(Conference* conference) {
    if (core_ != nullptr) core_->onRecordingStarted(conference);
}

void TaveshConferenceListener::onRecordingStopped(Conference* conference) {
    if (core_ != nullptr) core_->onRecordingStopped(conference);
}

// Ends a start that never took effect. When the service refuses a start, onStartRecordingResult
// brings the error first and this call follows with the next notification that shows the recording
// stopped.
void TaveshConferenceListener::onRecordingDidNotStart(Conference* conference) {
    if (core_ != nullptr) core_->onRecordingDidNotStart(conference);
}
