#pragma once

#include "base/text/UniStr.h"

class UniLogger;

// Where an outgoing call of the core goes, decided before any endpoint is
// asked: the outbound restriction (only the operator may be called while
// outbound calls are disabled), the choice between the SIP and the emulated
// endpoint by the dial string's scheme, the carrier-server override and the
// registration check. A pure rule over what the core knows at that moment;
// TaveshCore::makeCall gathers the facts, places the call on the chosen
// endpoint and posts the registration recovery when told to.
//
// Log lines (category "TaveshCore"), one per refusal: WARN "Cannot make
// call: outbound calls are disabled", ERROR "Cannot dispatch outgoing call to
// any stack.", ERROR "Cannot make call: endpoint %s is not registered.";
// INFO "Outgoing call resolved to: \"%s\" proto=%s" once an endpoint is
// chosen, DEBUG "Won't use SIP endpoint (status not ok)".
class CoreCallDispatch {
public:
    // makeCall's own refusals; RESULT_PLACE: hand the call to the endpoint.
    static constexpr int RESULT_PLACE = 0;
    static constexpr int RESULT_NO_ENDPOINT = 2;
    static constexpr int RESULT_OUTBOUND_DISABLED = 4;
    static constexpr int RESULT_NOT_REGISTERED = 5;

    // The registration statuses in which an endpoint places calls (the
    // registration client's REGISTERED and UNREGISTERED: registered, or
    // idle without a registrar).
    static bool isPlacingStatus(int status) { return status == 2 || status == 4; }

    enum class Endpoint { NONE, SIP, EMU };

    struct Facts {
        UniStr destination;
        // "enabledOutboundCalls" and the operator number.
        bool outboundCallsEnabled = true;
        UniStr operatorNumber;
        bool sipExists = false;
        int sipStatus = 0;
        // "useSIP", "sip_useRegistrar".
        bool useSip = true;
        bool sipUseRegistrar = false;
        bool emuExists = false;
        int emuStatus = 0;
        bool carrierServerMode = false;
    };

    struct Decision {
        int result = RESULT_PLACE;
        Endpoint endpoint = Endpoint::NONE;
        // The destination without surrounding blanks, its scheme in lower
        // case when the SIP endpoint took it by "sip:" or "sips:".
        UniStr dialString;
        // Post core event 7 (registration recovery): the SIP endpoint of a
        // carrier-server core is not registered.
        bool recoverRegistration = false;
    };

    static Decision decide(const Facts& facts, UniLogger* logger);

    // The outbound restriction alone: dial is allowed while outbound calls
    // are disabled.
    static bool isOperatorCall(const UniStr& dial, const UniStr& operatorNumber);
    // "SIP", "EMU".
    static const char* endpointName(Endpoint endpoint);
};
