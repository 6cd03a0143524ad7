#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class HttpResponse;
class UniLogger;

// Dotted version texts compared part by part, and what a carrier server's
// reported versions make of a sign-in.

// Whether a is greater than b: both split at '.', each part read as atoi
// reads it. Texts with different numbers of parts are never greater (so
// "2.5" passes a "2.5.0" gate); equal versions are not greater.
bool isVersionGreater(const UniStrAbstract& a, const UniStrAbstract& b);

// What the versions of an accepted provisioning reply decide.
struct ServerVersionCheck {
    // The oldest carrier server a sign-in accepts.
    static constexpr const char* MIN_SERVER_VERSION = "2.5.0";
    // From this carrier-server version on the Pellamor addressing is used.
    static constexpr const char* PELLAMOR_SERVER_VERSION = "3.0.0";
    // Media servers below this version need the RFC 4796 form of H.239.
    static constexpr const char* RFC4796_END_VERSION = "5.2.0";

    // 0 when the server may be used; otherwise the result bit (the unnamed
    // "too old" bit for a hardwired list, the retry bit for a user-defined
    // one).
    uint64_t result = 0;
    // "versionTCS" as reported.
    UniStr serverVersion;
    bool pellamorMode = false;
    // The media server's version, reported or assumed; empty without
    // pellamorMode.
    UniStr qrvmsVersion;
    bool rfc4796Presentation = true;

    // Reads "versionTCS" and "versionQRVMS" of the reply and logs what it
    // finds ("TCS: Server reports ...").
    static ServerVersionCheck of(const HttpResponse& reply, bool pellamorService,
                                 bool userDefinedList, UniLogger* logger);
    // The media-server version assumed for a carrier server that reports
    // none: "4.5.0", raised step by step to "5.2.0" as the carrier server is
    // at least 1.1.0, 2.0.0, 3.0.0 and 4.0.0.
    static UniStr assumedQrvmsVersion(const UniStrAbstract& serverVersion);
};
