#pragma once

#include <string_view>

#include "net/socket/DSocketAddr.h"

class SIPMessage;

// One SIP message that the manager sends or has received, as a message
// listener sees it. Every part is valid during the listener's call only.
struct SIPTracedMessage {
    enum class Direction { SENT, RECEIVED };

    Direction direction;
    // The transport it travels over: "UDP", "TCP" or "TLS".
    const char* transport;
    // Our address and the peer's (the destination of a sent message, the
    // source of a received one).
    const DSocketAddr& local;
    const DSocketAddr& remote;
    // The message as it is written to the peer or was read from it,
    // credentials included: a listener that keeps or prints it masks them.
    std::string_view text;
    // The parsed message (fields, method, status code); not to be changed.
    SIPMessage& message;
};

// Learns of each message one SIP manager sends and each it receives: a sent
// one as it is handed to its socket or connection (a retransmitted answer
// too), a received one once it has been parsed and before it is handled (a
// malformed message the manager refuses at once and a known scanner's
// request are not reported). Calls come from every thread that sends and from
// the reader thread, possibly at the same time; the listener must not call
// back into the manager, and should return quickly: the message waits.
class SIPMessageListener {
public:
    virtual void onSIPMessage(const SIPTracedMessage& traced) = 0;

protected:
    ~SIPMessageListener() = default;
};
