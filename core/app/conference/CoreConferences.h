#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceCallerContext.h"
#include "conference/ConferenceCoreEvents.h"
#include "conference/TaveshConferenceListeners.h"
#include "devices/hid/PTZControllerColossus.h"

class Conference;
class ConferenceManager;
class CoreApplication;
class Participant;

// What the core's conferences reach of the rest of the core object, which
// fills it in when it is made. An empty function answers false or null.
struct CoreConferenceParts {
    // The core's conference manager, or null (not made yet, shutting down).
    std::function<ConferenceManager*()> manager;
    // A PUBLISH of the conferencing package with the text to the service.
    std::function<bool(const UniStr& text)> publish;
    // Copies the server call leg id into the line's primary call handler;
    // false when the line has no call.
    std::function<bool(int line, const UniStr& serverCallLegId)> setServerCallLegId;
    // The meeting contact of a conference name as JSON; false when none.
    std::function<bool(const UniStr& conferenceName, JSON_object& contact)> findMeetingContact;
};

// The core object's conferencing: the conference manager's and the
// conferences' reports (through the two listener forwarders) become the
// channel's conference events and the conference commands' final responses
// (ConferenceCoreEvents names them), and the JSON commands' conference
// operations reach the right conference.
//
//   operation               looks up                 conference's operation
//   mergeWithActive         conference               mergeWithActive
//   migrateFromActive       conference               migrateFromActive
//   addParticipant          conference               addParticipant(dial string)
//   removeParticipant       conference, participant  removeParticipant
//   startRecording          conference               startRecording
//   stopRecording           conference               stopRecording
//   participantChangeLayout conference, participant  participantChangeLayout(layout)
//   muteParticipant         conference, participant  muteParticipant(muted)
//   muteAll                 conference               muteAll(muted)
//
// Each operation answers false, and drops the context, when the manager,
// the conference or the participant is missing; otherwise the context goes
// with the request and comes back in exactly one final response.
//
// It also hears the camera controller of the conference room: the local
// control mode and its key actions, with the action numbers turned round to
// the far end's view (1 to 4 become 4 to 1, 5 to 8 stay, 9 with the flag a
// switch request, anything else ignored).
//
// Threads: the operations run on the channel's workers; the reports come on
// the conference manager's thread, the camera reports on the controller's.
// The application and the parts outlive this object; the manager must not
// call its listener once this object is gone (detach, or destroy the
// manager first).
class CoreConferences : private ConferenceCoreHost, public PTZControllerListener {
public:
    // The service's conferencing packages go to "*", which the SIP endpoint
    // completes with the registrar's domain.
    static constexpr const char* kServiceTarget = "*";

    // application: the facade the events go through (its channel); not owned.
    CoreConferences(CoreApplication* application, CoreConferenceParts parts);
    ~CoreConferences() override;

    CoreConferences(const CoreConferences&) = delete;
    CoreConferences& operator=(const CoreConferences&) = delete;

    // Makes this object the manager's listener (and so that of every
    // conference it creates); detach undoes it.
    void attach(ConferenceManager& manager);
    void detach(ConferenceManager& manager);

    ConferenceCore& getConferenceCore() { return events_; }

    bool mergeWithActive(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool migrateFromActive(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool addParticipant(const UniStrAbstract& conferenceId, const UniStrAbstract& dialString,
                        ConferenceCallerContextPtr context);
    bool removeParticipant(const UniStrAbstract& conferenceId, const UniStrAbstract& participantId,
                           ConferenceCallerContextPtr context);
    bool startRecording(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool stopRecording(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool participantChangeLayout(const UniStrAbstract& conferenceId,
                                 const UniStrAbstract& participantId,
                                 const UniStrAbstract& layoutName,
                                 ConferenceCallerContextPtr context);
    bool muteParticipant(const UniStrAbstract& conferenceId, const UniStrAbstract& participantId,
                         bool muted, ConferenceCallerContextPtr context);
    bool muteAll(const UniStrAbstract& conferenceId, bool muted,
                 ConferenceCallerContextPtr context);

    // ---- the camera controller (PTZControllerListener) ----
    void onLocalControlChanged(int state) override;
    void onCommand(int localControlState, int command, bool active) override;
    bool isLocalControlByDevice() const { return localControlByDevice_.load(); }

    // The far end's action number for a controller key, or 0 when the key is
    // not passed on as an action (9 is the switch, others are ignored).
    static int mapCameraAction(int command);

private:
    UniRef<Conference> findConference(const UniStrAbstract& conferenceId);

    // ---- ConferenceCoreHost ----
    void postConferenceEvent(const char* event, const JSON_object& details) override;
    void postConferenceResponse(const ConferenceCallerContext& context, const char* command,
                                const JSON_object& result) override;
    bool publishConferencingMessage(const UniStr& text) override;
    bool setServerCallLegId(int line, const UniStr& serverCallLegId) override;
    bool findMeetingContact(const UniStr& conferenceName, JSON_object& contact) override;

    CoreApplication* const application_;
    const CoreConferenceParts parts_;
    ConferenceCoreEvents events_;
    UniRef<TaveshConferenceListener> conferenceListener_;
    UniRef<TaveshConferenceManagerListener> managerListener_;
    std::atomic<bool> localControlByDevice_{true};
};
