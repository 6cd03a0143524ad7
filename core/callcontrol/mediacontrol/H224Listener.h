#pragma once

#include "callcontrol/mediacontrol/H281Listener.h"

// What the call handler learns from a call's H224Handler, on the RTP receive
// path of the H.224 medium: H.281 messages (inherited) and the far end's
// Client Management Entity reports.
class H224Listener : public H281Listener {
public:
    // The far end sent its client list (count entries, at most 16).
    virtual void onClientList(int count) = 0;
    // The far end asks for our client list: answer with
    // H224Cme::ownClientListMessage() through sendClientData (client 0).
    virtual void onClientListCommand() = 0;
};
