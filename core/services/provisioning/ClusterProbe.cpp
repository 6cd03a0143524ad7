#include "services/provisioning/ClusterProbe.h"

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "net/dnsclient/DNSClient.h"
#include "net/http/HttpAction.h"
#include "net/socket/UniIPAndPortArray.h"
#include "net/uri/URI.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ClusterNodeProbe.h"
#include "services/provisioning/ClusterSelection.h"
#include "sip/resolve/SIPTargetResolver.h"

namespace {

constexpr const char* kClusterProbeLogger = "ClusterProbe";

}  // namespace

ClusterProbe::ClusterProbe(const CarrierCertificate& certificate, ConnectionSettings& connection,
                           HttpRequestRunner& runner, const DSocketAddr& dnsServer)
    : certificate_(certificate),
      connection_(connection),
      runner_(runner),
      logger_(UniLogger::getLogger(kClusterProbeLogger)),
      dns_(std::make_unique<DNSClient>(dnsServer, DSocketAddr(), DNS_CACHE_RECORDS,
                                       DNS_HOSTS_ENTRIES)) {
    logger_->info("Creating ClusterProbe and dedicated DNSClient with DNS IP: %s",
                  dns_->getServer().toString().c_str());
}

ClusterProbe::~ClusterProbe() {
    retireActive();
    for (ClusterNodeProbe* probe : retired_) delete probe;
    retired_.clear();
}

void ClusterProbe::retireActive() {
    retired_.insert(retired_.end(), active_.begin(), active_.end());
    active_.clear();
    nextProbeId_ = 0;
}

void ClusterProbe::reclaimRetired() {
    std::erase_if(retired_, [](ClusterNodeProbe* probe) {
        if (!probe->isReclaimable()) return false;
        delete probe;
        return true;
    });
}

bool ClusterProbe::selectPreferredNodes(const UniStrList& serverNames, UniStrList& addresses,
                                        const UniStr& nodeAddressOverride, UniStr* selectedName) {
    addresses.clear();
    if (!nodeAddressOverride.isEmpty()) {
        addresses.add(nodeAddressOverride);
        return true;
    }
    for (int i = 0; i < serverNames.size(); ++i) {
        const UniStr& name = serverNames.get(i);
        if (!describeCluster(name)) continue;
        UniStrList selected;
        if (probeAndSelect(selected)) {
            addresses.appendAll(selected);
            if (selectedName != nullptr) *selectedName = name;
            logger_->info("Successfully probed cluster nodes");
            break;
        }
    }
    if (addresses.isEmpty()) logger_->info("Could not select preferred node in cluster");
    return !addresses.isEmpty();
}

bool ClusterProbe::describeCluster(const UniStr& serverName) {
    retireActive();
    reclaimRetired();
    UniIPAndPortArray targets;
    SIPTargetResolver::performRFC3263Procedure(
        logger_, dns_.get(),
        SIPTargetResolver::MASK_UDP | SIPTargetResolver::MASK_TCP | SIPTargetResolver::MASK_TLS,
        URI(UniStr("sip:") + serverName, "sip"), targets);
    // Each address once, in the order found; none found: the name itself.
    UniStrList addresses;
    for (int i = 0; i < targets.getCount(); ++i) {
        const UniStr host = targets.getAt(i).getAddress().getHostString();
        if (!addresses.contains(host)) addresses.add(host);
    }
    if (addresses.isEmpty()) addresses.add(serverName);
    for (int i = 0; i < addresses.size(); ++i) {
        if (describeAt(addresses.get(i), serverName)) return true;
    }
    return false;
}

bool ClusterProbe::describeAt(const UniStr& address, const UniStr& serverName) {
    const UniStr text = UniStr("https://") + address + DESCRIBE_CLUSTER_PATH;
    logger_->info("Setup http action to cluster: %s...", text.c_str());
    UrlList urls;
    urls.addText(text.c_str());
    HttpAction request(urls);
    // Without a certificate the request still goes out; the TLS check then
    // refuses every carrier server.
    certificate_.attachTo(request, serverName);
    request.setKeepAlive();
    const HttpResponse reply = runner_.run(request, DESCRIBE_TIMEOUT_MS, &connection_, nullptr);
    if (reply.isError()) {
        logger_->warn("Cluster description probe failed for cluster IP: %s", address.c_str());
        return false;
    }
    const int count = reply.getValue("nodes_count").toInt();
    if (count <= 0) {
        logger_->warn("Cluster description probe failed: no active nodes found for cluster IP: %s",
                      address.c_str());
        return false;
    }
    // A description is read up to a bound: a reply cannot make the probe
    // start more threads than that.
    const int nodes = count < MAX_NODES ? count : MAX_NODES;
    if (count > MAX_NODES) {
        logger_->warn("Cluster IP %s describes %d nodes: the first %d are probed", address.c_str(),
                      count, MAX_NODES);
    }
    const HttpTunnel proxy = connection_.getProxy();
    for (int i = 0; i < nodes; ++i) {
        char key[32];
        snprintf(key, sizeof key, "%d_system_id", i);
        const UniStr systemId = reply.getValue(key);
        snprintf(key, sizeof key, "%d_node_ip", i);
        const UniStr nodeIp = reply.getValue(key);
        snprintf(key, sizeof key, "%d_net_type", i);
        const UniStr netType = reply.getValue(key);
        if (systemId.isEmpty() || nodeIp.isEmpty() || netType.isEmpty()) {
            logger_->warn(
                "Cluster description probe failed: node %d of cluster IP %s is incomplete", i,
                address.c_str());
            retireActive();
            return false;
        }
        ClusterNodeProbe* known = nullptr;
        for (ClusterNodeProbe* probe : active_) {
            if (probe->getAddress() == nodeIp) known = probe;
        }
        if (known != nullptr) {
            known->addExpectedSystemId(systemId);
        } else {
            active_.push_back(new ClusterNodeProbe(nextProbeId_++, nodeIp, systemId,
                                                   ClusterNodeProbe::netTypeOf(netType), serverName,
                                                   certificate_, proxy, runner_));
        }
    }
    logger_->info("Cluster description probe completed successfully for cluster IP: %s",
                  address.c_str());
    return true;
}

bool ClusterProbe::probeAndSelect(UniStrList& addresses) {
    addresses.clear();
    if (active_.empty()) return false;
    logger_->info("Starting probes");
    for (int i = 0; i < static_cast<int>(active_.size()); ++i) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("Probe index [%d], info [%s]", i, active_[i]->describe().c_str());
        }
        if (active_[i]->getState() == ClusterNodeProbe::STATE_READY) active_[i]->start();
    }
    // Rounds until the round that first saw a completed probe has ended, or
    // until a round found nothing pending. Each request's own time-out bounds
    // the wait.
    for (;;) {
        bool pending = false;
        bool completed = false;
        for (ClusterNodeProbe* probe : active_) {
            const int state = probe->getState();
            if (state < ClusterNodeProbe::STATE_PENDING_LIMIT) pending = true;
            if (state == ClusterNodeProbe::STATE_COMPLETED && !probe->isAborted()) {
                if (!completed && logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                    logger_->debug(
                        "First completed probe found: %s exit waiting loop after last wait delay",
                        probe->describe().c_str());
                }
                completed = true;
            }
        }
        UniThread::sleepMs(WAIT_ROUND_MS);
        if (completed || !pending) break;
    }
    logger_->info("Probing completed");

    std::vector<ClusterSelection::Candidate> candidates;
    for (int i = 0; i < static_cast<int>(active_.size()); ++i) {
        ClusterNodeProbe* probe = active_[i];
        const int state = probe->getState();
        if (state < ClusterNodeProbe::STATE_PENDING_LIMIT) {
            probe->setAborted();
            continue;
        }
        if (state != ClusterNodeProbe::STATE_COMPLETED || probe->isAborted()) continue;
        candidates.push_back({i, probe->describe(), probe->getAddress(), probe->getElapsed(),
                              probe->getRegisteredUsers()});
    }
    for (const UniStr& address : ClusterSelection::order(candidates, logger_)) {
        addresses.add(address);
    }
    return !addresses.isEmpty();
}

bool ClusterProbe::getNodeName(const UniStr& address, UniStr& name) const {
    for (const std::vector<ClusterNodeProbe*>* list : {&active_, &retired_}) {
        for (ClusterNodeProbe* probe : *list) {
            if (probe->getAddress() != address) continue;
            name = ClusterSelection::nodeLabel(probe->getSystemId(), probe->getNetType());
            return true;
        }
    }
    return false;
}

int ClusterProbe::getProbeState(const UniStr& address) const {
    for (ClusterNodeProbe* probe : active_) {
        if (probe->getAddress() == address) return probe->getState();
    }
    return -1;
}
