#pragma once

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "net/socket/DSocketAddr.h"

// What the configuration store and the sign-in ask of the host's network:
// names resolved, the routing table asked, the host's IPv4 addresses and DNS
// servers listed. system() is the host's; tests put a scripted one in its
// place.
class LocalNetwork {
public:
    virtual ~LocalNetwork() = default;
    // The IPv4 address of an IP literal or a host name; false when it cannot
    // be resolved. May block for as long as the resolver takes.
    virtual bool resolve(const UniStr& host, DSocketAddr& address) = 0;
    // The local address of the route to the destination; false when no route
    // leads there.
    virtual bool routeLocalAddress(const DSocketAddr& destination, DSocketAddr& local) = 0;
    // The IPv4 addresses of the interfaces that are up, loopback and
    // 169.254.x.x left out.
    virtual UniStrList localIPv4Addresses() = 0;
    // The DNS servers the system's resolver is configured with, as address
    // texts; a network that knows of none answers the empty list.
    virtual UniStrList dnsServers() { return UniStrList(); }

    static LocalNetwork& system();
};
