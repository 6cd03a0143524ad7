#pragma once

#include <cstdint>
#include <memory>

#include "base/text/UniStr.h"
#include "calls/endpoint/CallApplicationParameters.h"

class UniLogger;

// What turning a user's dial string into the stack's address depends on: the
// core's modes, the endpoint's protocol and a few configuration values.
struct DialStringContext {
    // The account's service authenticates the Pellamor way (the core says).
    bool pellamorMode = false;
    // The SIP account comes from the local configuration (no carrier server).
    bool standaloneMode = false;
    // The endpoint's protocol kind: 1 SIP, 2 emulated (TlcEndpoint).
    int protocolKind = 1;
    // getProtocolName of the endpoint handler: "SIP", "EMU" or "?".
    UniStr protocolName = "SIP";
    // "curSIP_alias" and "curSIP_customportRegistrar".
    UniStr sipAlias;
    UniStr registrarPort;
    // "enableCallIP": dialling a bare IPv4 address is allowed.
    bool enableCallIP = true;
    // The handler has an endpoint to place the call on.
    bool hasEndpoint = true;
};

// The outcome of preparing an outgoing call.
struct PreparedCall {
    // One of EndpointDialString::RESULT_*.
    int result = 0;
    // The address handed to the stack (user-part marker expanded).
    UniStr dialled;
    // Set when result is RESULT_READY: the record that travels with the call.
    std::unique_ptr<CallApplicationParameters> parameters;
};

// Dial strings of outgoing calls: the encoding for the service, the refusal of
// bare IPv4 addresses and the standalone user-part markers "##" and "**".
class EndpointDialString {
public:
    // makeCall's result codes; RESULT_NOT_CREATED is the endpoint's refusal,
    // which the caller reports after handing the prepared call on.
    static constexpr int RESULT_READY = 0;
    static constexpr int RESULT_EMPTY_DIAL_STRING = 1;
    static constexpr int RESULT_NO_ENDPOINT = 2;
    static constexpr int RESULT_IPV4_REFUSED = 3;
    static constexpr int RESULT_NOT_CREATED = 6;

    // The steps of makeCall before the endpoint is asked: the checks, the
    // encoding, the parameters record (line, ten limits from `limits` or -1,
    // encoded and user dial string) and the marker expansion. Logs the
    // outgoing call and, for the service, the encoding.
    static PreparedCall prepare(const DialStringContext& context, int line, const UniStr& dial,
                                const int32_t* limits, UniLogger* logger);

    // The service's form of a dial string: the account's domain suffix (from
    // the alias's first "@", also with ":" and the registrar port) cut off the
    // end, letters compared without case, then formEncode.
    static UniStr encodeForService(const UniStr& dial, const UniStr& alias,
                                   const UniStr& registrarPort);
    // Letters, digits and "*-._" kept; every other byte as "%" and two
    // lower-case hexadecimal digits (a space is %20, "@" is %40).
    static UniStr formEncode(const UniStr& text);
    // Four decimal numbers below 256 separated by ".", nothing else.
    static bool isIPv4Address(const UniStr& text);
    // Moves the text behind the first "##" (else the first "**"), up to the
    // next ";", in front of the host with "@" behind it: after "sip:" or
    // "sips:" (any case) for SIP, after the protocol name and ":" for
    // another protocol, else at the start. Unchanged without a marker.
    static UniStr expandUserPart(const UniStr& text, int protocolKind, const UniStr& protocolName);
};
