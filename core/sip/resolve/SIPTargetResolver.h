#pragma once

#include "base/text/UniStr.h"

class DNSClient;
class UniIPAndPortArray;
class UniLogger;
class URI;

// RFC 3263 client procedure: the URI a request goes to becomes an ordered
// list of (IPv4 address, port, transport) targets. An IPv4 literal is used as
// it stands; a host with an explicit port is looked up with A; otherwise NAPTR
// records choose transports and SRV names, SRV records give hosts and ports
// (the SRV port is kept for every transport), A records give addresses; with
// none of those the host's A records at the default port. NAPTR order and
// preference and SRV priority and weight are not used: records are taken in
// the order the DNS client returns them. IPv4 only.
//
// Every query goes through the core's DNS client, synchronously, on the
// caller's thread, each bounded by DNS_TIMEOUT_MS. Stateless.
class SIPTargetResolver {
public:
    // Transport mask bits of the caller.
    static constexpr unsigned MASK_UDP = 1;
    static constexpr unsigned MASK_TCP = 2;
    static constexpr unsigned MASK_TLS = 4;
    static constexpr unsigned MASK_SCTP = 8;
    static constexpr int DNS_TIMEOUT_MS = 15000;
    static constexpr int TYPE_SRV = 33;
    static constexpr int TYPE_NAPTR = 35;

    // Empties result and appends the targets; true when at least one was
    // found (always for an IPv4 literal).
    static bool performRFC3263Procedure(UniLogger* logger, DNSClient* dns, unsigned mask,
                                        const URI& uri, UniIPAndPortArray& result);
    // Appends every A address of name with the port and the transport code of
    // transportName ("UDP" 1, "TCP" 2, "TLS" 3, else 0); the number appended.
    static int dnsQueryA(UniLogger* logger, DNSClient* dns, const UniStr& name,
                         const UniStr& transportName, int port, UniIPAndPortArray& result,
                         int timeoutMs);
    // For every SRV record of srvName, dnsQueryA of its target at its port;
    // the number of addresses appended.
    static int dnsQuerySRV(UniLogger* logger, DNSClient* dns, const UniStr& srvName,
                           const UniStr& transportName, UniIPAndPortArray& result, int timeoutMs);
};
