#pragma once

#include "base/text/UniStr.h"

// Who wrote the text that came with a call's disconnection.
enum class DisconnectOrigin {
    // The far party, or anything we cannot attribute to the service: a BYE,
    // a time-out, a response relayed from the called party.
    REMOTE_PARTY,
    // A final response to our INVITE that our registrar or outbound proxy
    // generated itself, before the call reached the called party.
    SERVICE,
};

// What the call handler knows about how its call ended, from which it tells
// the origin of the disconnect text. The call handler fills it from what it
// has seen of its own call: the stack reports a final failure response to
// our INVITE as a DISCONNECTED of an outgoing call that never connected,
// with the response's reason phrase as the text, and every response to that
// INVITE arrives from the first hop.
struct DisconnectFacts {
    // An outgoing call that ended before it connected: the stack's text is a
    // final failure response's reason phrase. A dialog ended by BYE or by a
    // time-out does not count.
    bool endedByInviteResponse = false;
    // The call was sent through the service: an outbound proxy, or the
    // registrar routing the call, is the first hop, so the response came
    // from it.
    bool responseFromServiceHop = false;
    // The called party was reached: the call rang (RINGBACK) or took early
    // media, so a failure after that may be the called party's own.
    bool calledPartyReached = false;
};

// The result of filterDisconnectReason.
struct FilteredDisconnect {
    int detail = 0;
    // The endpoint must recover its registration with the service.
    bool recoverRegistration = false;
};

// The endpoint handler's reading of a disconnect text.
class DisconnectFilter {
public:
    // The call-event detail the application names
    // "TERMINATED_WAS_NOT_REGISTERED_TO_TCS".
    static constexpr int DETAIL_NOT_REGISTERED = 21;

    // SERVICE only for a failure response to our INVITE that came from the
    // service's hop before the called party was reached; the far party can
    // write any reason phrase, so anything else is REMOTE_PARTY.
    static DisconnectOrigin originOf(const DisconnectFacts& facts);

    // A text "#WORD#..." whose WORD is "TCS_NOTREG" or "PELLAMOR_NOTREG" and
    // that the service wrote gives DETAIL_NOT_REGISTERED and asks for the
    // registration's recovery; every other text, and any text from the far
    // party, leaves the detail as given.
    static FilteredDisconnect filterDisconnectReason(int detail, const UniStr& verbose,
                                                     DisconnectOrigin origin);
};
