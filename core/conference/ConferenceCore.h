#pragma once

#include "conference/ConferenceListener.h"
#include "conference/ConferenceManagerListener.h"

// The core's conference operations: what the two listener forwarders
// (TaveshConferenceListeners.h) hand every call of the conference manager
// and of the conferences to, with the same names and arguments. The core
// object implements it (ConferenceCoreEvents is the JSON side it uses); the
// threads are those of the callbacks.
class ConferenceCore : public ConferenceManagerEvents, public ConferenceEvents {
public:
    virtual ~ConferenceCore() = default;
};
