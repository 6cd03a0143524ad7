#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class Conference;
class ConferenceManager;

// What the conference manager reports to the core, and its one way out to
// the service. Never called under the manager's mutex; the threads are the
// manager's own (conferences created and destroyed by notifications, every
// command of a conference), the caller's of initialize and terminate, and
// the timer's for a handshake that ran out of time.
//
// The operations alone; the manager holds its ConferenceManagerListener, the
// counted form, and the core (ConferenceCore) takes them as they are.
class ConferenceManagerEvents {
public:
    // The protocol is up (success) or not; context is initialize's.
    virtual void onInitialization(bool success, int serverApiVersion, void* context) = 0;
    // terminate has ended every conference; context is terminate's.
    virtual void onTermination(bool success, void* context) = 0;
    // A conference is listed, before its first events.
    virtual void onConferenceCreated(ConferenceManager* manager, Conference* conference) = 0;
    // A conference is no longer listed, after its last events.
    virtual void onConferenceDestroyed(ConferenceManager* manager, Conference* conference) = 0;
    // Sends one JSON message to the service; true when it went out.
    virtual bool sendConferencingMessage(const UniStr& text) = 0;

protected:
    ~ConferenceManagerEvents() = default;
};

class ConferenceManagerListener : public ConferenceManagerEvents, public virtual ReferencedObject {
protected:
    ~ConferenceManagerListener() override = default;
};
