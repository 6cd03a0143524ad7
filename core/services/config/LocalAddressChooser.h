#pragma once

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "net/socket/DSocketAddr.h"
#include "services/host/LocalNetwork.h"

class UniLogger;

// What the choice of the local address reads: a snapshot of the store's
// values, taken under the store mutex.
struct LocalAddressInputs {
    bool useSip = true;  // an IP protocol is enabled
    bool autoSelect = true;
    UniStr localAddress;
    bool carrierProvisioning = false;
    // Set by the SIP endpoint handler on a registration redirect.
    UniStr redirectServer;
    bool useOutboundProxy = false;
    UniStr outboundProxy;
    bool forceRouting = false;
    bool useRegistrar = false;
    UniStr registrar;
    UniStrList localAddresses;
};

// The choice of the one local IPv4 address the SIP and media sockets bind
// to: the user's address while it exists (manual mode), otherwise the
// address of the interface that routes to the outbound proxy or the
// registrar, otherwise the first local address.
//
// The choice resolves host names and asks the routing table, so it runs on
// a snapshot and without any lock of the store; the store keeps the result
// under its mutex. Every step is logged ("GuessLocalAddress(): ...").
class LocalAddressChooser {
public:
    struct Choice {
        // What GuessLocalAddress answers: the chosen address, empty when no
        // IP protocol is enabled or nothing was found.
        UniStr answer;
        // Whether the local address is to become `address`; false leaves the
        // stored address as it was.
        bool store = false;
        UniStr address;
    };

    LocalAddressChooser(LocalNetwork& network, UniLogger* logger);

    Choice guess(const LocalAddressInputs& inputs);
    // The local address that routes to the server, true; otherwise the first
    // local address (empty without one) and false.
    bool bestLocalAddressFor(const UniStr& server, const UniStrList& localAddresses,
                             UniStr& address);

    // "0.0.0.0" (any interface) or one of the list.
    static bool isValid(const UniStrAbstract& address, const UniStrList& localAddresses);
    // The addresses each in double quotes, joined by ", ".
    static UniStr describeList(const UniStrList& localAddresses);

private:
    // The route's local address for a host, as text; false when it cannot be
    // resolved or no route leads there.
    bool routeTo(const UniStr& host, UniStr& local);
    UniStr automaticGuess(const LocalAddressInputs& inputs);

    LocalNetwork& network_;
    UniLogger* logger_;
};
