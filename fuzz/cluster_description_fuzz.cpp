// Fuzz target of a cluster description ("describeCluster"): the input is the
// reply body, read by the HTTP client into fields and handed to the cluster
// probe, whose node probes then find their nodes unreachable.
// What must hold: no more probes than the description names nodes (and never
// more than the probe's bound); nothing is selected from unreachable nodes;
// the probe's threads end and it can describe again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SignInFuzzSupport.h"
#include "services/host/ConnectionSettings.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ClusterProbe.h"

namespace {

struct Probe {
    fuzz_support::FixedRunner runner;
    ConnectionSettings connection;
    CarrierCertificate certificate{UniStr(), nullptr};
    // The DNS server is never asked: the cluster's name is an address.
    ClusterProbe probe{certificate, connection, runner, DSocketAddr()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32 * 1024) return 0;
    static Probe* p = new Probe();
    const HttpResponse reply = fuzz_support::replyOfBody(fuzz_support::asText(data, size));
    p->runner.set("api=describeCluster", reply);
    UniStrList names;
    names.add(UniStr("198.51.100.1"));
    UniStrList addresses;
    FUZZ_CHECK(!p->probe.selectPreferredNodes(names, addresses, UniStr()));
    FUZZ_CHECK(addresses.isEmpty());
    const int nodes = reply.getValue("nodes_count").toInt();
    FUZZ_CHECK(p->probe.getActiveCount() <= (nodes > 0 ? nodes : 0));
    FUZZ_CHECK(p->probe.getActiveCount() <= ClusterProbe::MAX_NODES);
    return 0;
}
