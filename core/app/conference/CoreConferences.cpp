/*
 * Routes conference commands to the right conference and carries its reports back to the
 * application's channel. Commands enter through the public operations, which look the conference
 * up by id, then the participant where one is named, and hand over the caller's context. Reports
 * take the opposite way: the two listener forwarders feed events_, which calls back into the
 * private host methods near the end. Those reach the channel through application_ and the rest of
 * the core through the functions in parts_. Camera controller keys take a separate path straight
 * to the application.
 */
#include "app/conference/CoreConferences.h"

#include <utility>

#include "app/host/ApplicationChannel.h"
#include "app/host/CoreApplication.h"
#include "conference/Conference.h"
#include "conference/ConferenceManager.h"
#include "conference/Participant.h"

// Member order matters here: events_ is built before the two forwarders that keep its address, and
// is destroyed after this object's references to them are released.
CoreConferences::CoreConferences(CoreApplication* application, CoreConferenceParts parts)
    : application_(application),
      parts_(std::move(parts)),
      events_(*this),
      conferenceListener_(
          UniRef<TaveshConferenceListener>::adopt(new TaveshConferenceListener(&events_))),
      managerListener_(UniRef<TaveshConferenceManagerListener>::adopt(
          new TaveshConferenceManagerListener(&events_))) {
    // The forwarder points at events_ and events_ at the forwarder, so this half of the link can
    // only be set once both exist.
    events_.setConferenceListener(conferenceListener_.get());
}

CoreConferences::~CoreConferences() {
    // No conference made from here on gets the forwarder; those made before
    // go with the manager, which the owner destroys before this object.
    events_.setConferenceListener(nullptr);
}

void CoreConferences::attach(ConferenceManager& manager) {
    manager.setListener(managerListener_.get());
}

// Cuts off the manager's own reports only; the conference listener held in events_ stays set until
// the destructor clears it.
void CoreConferences::detach(ConferenceManager& manager) {
    manager.setListener(nullptr);
}

// Asks for the manager afresh on every call instead of keeping a pointer, because it can be null
// early on or during shutdown. No manager and no match both give an empty reference, so callers
// need a single test.
UniRef<Conference> CoreConferences::findConference(const UniStrAbstract& conferenceId) {
    ConferenceManager* manager = parts_.manager ? parts_.manager() : nullptr;
    if (manager == nullptr) return UniRef<Conference>();
    return manager->findConference(conferenceId);
}

// The pattern of all operations below: the context is moved only after the lookups succeed, so on
// false it is released with the parameter and no response follows from here. True means the
// request reached the conference, not that it succeeded.
bool CoreConferences::mergeWithActive(const UniStrAbstract& conferenceId,
                                      ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    conference->mergeWithActive(std::move(context));
    return true;
}

bool CoreConferences::migrateFromActive(const UniStrAbstract& conferenceId,
                                        ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    conference->migrateFromActive(std::move(context));
    return true;
}

bool CoreConferences::addParticipant(const UniStrAbstract& conferenceId,
                                     const UniStrAbstract& dialString,
                                     ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    conference->addParticipant(dialString, std::move(context));
    return true;
}

bool CoreConferences::removeParticipant(const UniStrAbstract& conferenceId,
                                        const UniStrAbstract& participantId,
                                        ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    // Participant ids are resolved within this conference, so an id belonging to another one ends
    // in false.
    const UniRef<Participant> participant = conference->findParticipantById(participantId);
    if (!participant) return false;
    // The conference gets a plain pointer; the local reference holds the participant until the
    // call returns.
    conference->removeParticipant(participant.get(), std::move(context));
    return true;
}

bool CoreConferences::startRecording(const UniStrAbstract& conferenceId,
                                     ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    conference->startRecording(std::move(context));
    return true;
}

bool CoreConferences::stopRecording(const UniStrAbstract& conferenceId,
                                    ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    conference->stopRecording(std::move(context));
    return true;
}

bool CoreConferences::participantChangeLayout(const UniStrAbstract& conferenceId,
                                              const UniStrAbstract& participantId,
                                              const UniStrAbstract& layoutName,
                                              ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    const UniRef<Participant> participant = conference->findParticipantById(participantId);
    if (!participant) return false;
    conference->participantChangeLayout(participant.get(), layoutName, std::move(context));
    return true;
}

bool CoreConferences::muteParticipant(const UniStrAbstract& conferenceId,
                                      const UniStrAbstract& participantId, bool muted,
                                      ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    const UniRef<Participant> participant = conference->findParticipantById(participantId);
    if (!participant) return false;
    conference->muteParticipant(participant.get(), muted, std::move(context));
    return true;
}

bool CoreConferences::muteAll(const UniStrAbstract& conferenceId, bool muted,
                              ConferenceCallerContextPtr context) {
    const UniRef<Conference> conference = findConference(conferenceId);
    if (!conference) return false;
    conference->muteAll(muted, std::move(context));
    return true;
}

// ---- the camera controller -----------------------------------------------------------------

int CoreConferences::mapCameraAction(int command) {
    // The controller names the keys as the room sees them; the far camera
    // moves the other way round for tilt and pan.
    if (command >= PTZControllerColossus::TILT_UP && command <= PTZControllerColossus::PAN_LEFT) {
        // Mirrors the range around its middle: with TILT_UP 1 and PAN_LEFT 4, command 2 gives 4 +
        // 1 - 2 = 3, and 3 gives 2. This relies on the four tilt and pan values being consecutive.
        return PTZControllerColossus::PAN_LEFT + PTZControllerColossus::TILT_UP - command;
    }
    if (command >= PTZControllerColossus::ZOOM_IN && command <= PTZControllerColossus::FOCUS_OUT) {
        return command;
    }
    // Zero is free to mean "no action" because the passed-on actions run from 1 to 8.
    return 0;
}

void CoreConferences::onLocalControlChanged(int state) {
    // Stored before the application is told, so a callback that reads isLocalControlByDevice sees
    // the new mode. Any nonzero state counts as local control, while the application gets the raw
    // value.
    localControlByDevice_.store(state != 0);
    if (application_ != nullptr) application_->onPTZLocalControlStatus(state);
}

void CoreConferences::onCommand(int localControlState, int command, bool active) {
    if (application_ == nullptr) return;
    // Handled ahead of the mapping, which would turn the switch key into 0 and lose it. Only the
    // active report makes a request; the inactive one is swallowed, whereas camera actions forward
    // both.
    if (command == PTZControllerColossus::SWITCH) {
        if (active) application_->onPTZSwitchRequested(localControlState);
        return;
    }
    const int action = mapCameraAction(command);
    if (action != 0) application_->onPTZAction(localControlState, action, active);
}

// ---- ConferenceCoreHost --------------------------------------------------------------------

void CoreConferences::postConferenceEvent(const char* event, const JSON_object& details) {
    // Without an application or a channel the event is dropped, not queued.
    ApplicationChannel* channel =
        application_ != nullptr ? application_->getEventChannel() : nullptr;
    if (channel != nullptr) channel->postEvent(UniStr(event), details);
}

void CoreConferences::postConferenceResponse(const ConferenceCallerContext& context,
                                             const char* command, const JSON_object& result) {
    ApplicationChannel* channel =
        application_ != nullptr ? application_->getEventChannel() : nullptr;
    if (channel != nullptr) {
        // The ids and data saved in the context when the command came in go back with the result,
        // letting the response be matched to its command.
        channel->postResponse(context.appID, context.seqN, false, UniStr(command), result,
                              context.appData);
    }
}

bool CoreConferences::publishConferencingMessage(const UniStr& text) {
    // The function is tested first because calling an empty std::function throws; an unset part
    // thus reads as a plain failure.
    return parts_.publish && parts_.publish(text);
}

bool CoreConferences::setServerCallLegId(int line, const UniStr& serverCallLegId) {
    return parts_.setServerCallLegId && parts_.setServerCallLegId(line, serverCallLegId);
}

bool CoreConferences::findMeetingContact(const UniStr& conferenceName, JSON_object& contact) {
    // When the part is unset, contact is left untouched, so the result must be checked before it
    // is used.
    return parts_.findMeetingContact && parts_.findMeetingContact(conferenceName, contact);
}
