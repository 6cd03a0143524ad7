#pragma once

#include <memory>
#include <vector>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "net/socket/DSocketAddr.h"

class CarrierCertificate;
class ClusterNodeProbe;
class ConnectionSettings;
class DNSClient;
class HttpRequestRunner;
class UniLogger;

// Which nodes of a carrier cluster to ask, and in what order. For a server
// name the cluster is described ("describeCluster" at the name's addresses,
// found by the RFC 3263 procedure on a DNS client of the probe's own), every
// node is probed in parallel ("describeNode", one thread each), and the
// nodes that answer are ordered by ClusterSelection: the fastest first, and
// among nodes about as fast the one with the fewest registered users.
//
// Threads: used by one thread at a time (the store keeps it under its
// cluster-probe mutex); the node probes' threads only write their own
// results. Probes of an earlier description are retired; a retired probe
// whose thread has ended is deleted at the next description, the others when
// the probe goes, so memory stays bounded however often it describes.
class ClusterProbe {
public:
    static constexpr int DNS_CACHE_RECORDS = 16384;
    static constexpr int DNS_HOSTS_ENTRIES = 1024;
    static constexpr int DESCRIBE_TIMEOUT_MS = 1500;
    // The selection looks at the probes once a round.
    static constexpr int WAIT_ROUND_MS = 50;
    static constexpr const char* DESCRIBE_CLUSTER_PATH =
        "/TaveshCarrierServer/useragentapi?api=describeCluster";
    static constexpr int MAX_NODES = 1024;

    // dnsServer: the DNS server of the probe's own client; none (no family):
    // the system's.
    ClusterProbe(const CarrierCertificate& certificate, ConnectionSettings& connection,
                 HttpRequestRunner& runner, const DSocketAddr& dnsServer);
    virtual ~ClusterProbe();
    ClusterProbe(const ClusterProbe&) = delete;
    ClusterProbe& operator=(const ClusterProbe&) = delete;

    // The preferred node addresses of the first server name whose cluster
    // answers (its name in selectedName); a non-empty node address override
    // is the only address. True when an address was selected.
    bool selectPreferredNodes(const UniStrList& serverNames, UniStrList& addresses,
                              const UniStr& nodeAddressOverride, UniStr* selectedName = nullptr);
    // The label of the first probe of that address (ClusterSelection's
    // nodeLabel; empty for an empty system id); false when no probe has it.
    bool getNodeName(const UniStr& address, UniStr& name) const;

    // The state of the active probe of that address; -1 when none.
    int getProbeState(const UniStr& address) const;
    // For tests: how many probes are kept, active and retired.
    int getActiveCount() const { return static_cast<int>(active_.size()); }
    int getRetiredCount() const { return static_cast<int>(retired_.size()); }

private:
    bool describeCluster(const UniStr& serverName);
    bool describeAt(const UniStr& address, const UniStr& serverName);
    bool probeAndSelect(UniStrList& addresses);
    void retireActive();
    void reclaimRetired();

    const CarrierCertificate& certificate_;
    ConnectionSettings& connection_;
    HttpRequestRunner& runner_;
    UniLogger* logger_;
    std::unique_ptr<DNSClient> dns_;
    std::vector<ClusterNodeProbe*> active_;
    std::vector<ClusterNodeProbe*> retired_;
    int nextProbeId_ = 0;
};
