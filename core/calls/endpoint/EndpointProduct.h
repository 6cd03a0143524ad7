#pragma once

#include "base/text/UniStr.h"

// The product name and version text that the endpoint's configuration gives
// to peers (their User-Agent and Server headers).
class EndpointProduct {
public:
    // "Quenbit Tavesh" for a carrier-provisioned client, "Korvanta Softphone"
    // standalone.
    static const char* productName(bool carrierServerMode);
    // version, " (", the system's name, ")", e.g. "1.0.0 (Linux)". The name is
    // the first word of UniSysInfo::getOSDescription(): peers see the system
    // we really run on, while getOSType() keeps the code the services expect.
    static UniStr productVersion(const UniStr& version);
    // The same with the system's name given.
    static UniStr productVersion(const UniStr& version, const UniStr& systemName);
    // The first word of a system description ("Linux 6.1.0 x86_64" gives
    // "Linux"); the whole text when it has no blank.
    static UniStr systemNameOf(const UniStr& description);
};
