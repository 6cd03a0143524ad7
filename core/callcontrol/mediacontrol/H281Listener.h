#pragma once

class H281Message;

// Receives the H.281 messages of the far end (the call handler: it moves the
// local camera on START_ACTION, keeps it moving on CONTINUE_ACTION and stops
// it on STOP_ACTION or when the start's timeout passes). Called on the RTP
// receive path of the H.224 medium.
class H281Listener {
public:
    virtual ~H281Listener() = default;

    // The message lives only for the duration of the call; it may be invalid.
    virtual void onH281Message(H281Message* message) = 0;
};
