#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "conference/ConferenceRequest.h"

class Conference;
class JSON_object;
class UniLogger;

// What a conference needs of its manager: the queue for its operations, the
// envelope and the send path for its commands, the active conference for
// merge and migration, the clock of command time-outs and the logger. The
// conference manager implements it; tests use a small fake.
class ConferenceHost {
public:
    virtual ~ConferenceHost() = default;

    virtual UniLogger* getLogger() = 0;
    // Queues the request for the manager's thread. A request the queue
    // cannot take is answered at once through its conference's result
    // callback (RES_ERROR_SEND_FAILURE).
    virtual void postRequest(ConferenceRequestPtr request) = 0;
    // Adds "seqn" and "app_id" and sends; the sequence number, or 0 when the
    // command did not go out. Manager's thread only.
    virtual uint32_t sendCommand(JSON_object& command) = 0;
    // The first listed conference whose self participant is active here, or
    // empty.
    virtual UniRef<Conference> getActiveConference() = 0;
    // Milliseconds of the clock that times commands out.
    virtual uint32_t nowMs() = 0;
};
