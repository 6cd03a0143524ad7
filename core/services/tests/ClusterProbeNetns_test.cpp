// The cluster probe against dnsmasq and the fake carrier in a namespace of
// its own: NAPTR, SRV and A records give the cluster's addresses, the first
// describes a node without its net type and is passed over, the second
// describes four nodes probed in parallel; the slow node is left out, the
// one with a wrong system id refused, and the two fast ones come in order of
// their users. Through the store, the exchange then asks them in that order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "services/host/ConnectionSettings.h"
#include "services/host/CoreResult.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ClusterNodeProbe.h"
#include "services/provisioning/ClusterProbe.h"
#include "support/StoreFixture.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/DnsmasqServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

const char* kDnsConfig =
    "naptr-record=cluster.test,10,10,S,SIPS+D2T,,_sips._tcp.cluster.test\n"
    "srv-host=_sips._tcp.cluster.test,front1.cluster.test,5061,0,0\n"
    "srv-host=_sips._tcp.cluster.test,front2.cluster.test,5061,1,0\n"
    "host-record=front1.cluster.test,127.0.0.20\n"
    "host-record=front2.cluster.test,127.0.0.21\n";

// Node a and b answer at once (50 and 10 users), c after 600 ms, d with a
// system id the description did not give.
const char* kScript =
    "{\"rules\":["
    "{\"server\":\"127.0.0.20:443\",\"api\":\"describeCluster\",\"fields\":{\"res\":\"OK\","
    "\"nodes_count\":\"2\",\"0_system_id\":\"s0\",\"0_node_ip\":\"127.0.0.31\",\"0_net_type\":"
    "\"WAN\",\"1_system_id\":\"s1\",\"1_node_ip\":\"127.0.0.32\"}},"
    "{\"server\":\"127.0.0.21:443\",\"api\":\"describeCluster\",\"fields\":{\"res\":\"OK\","
    "\"nodes_count\":\"5\","
    "\"0_system_id\":\"ABC-node-a\",\"0_node_ip\":\"127.0.0.31\",\"0_net_type\":\"lan\","
    "\"1_system_id\":\"node-b\",\"1_node_ip\":\"127.0.0.32\",\"1_net_type\":\"WAN\","
    "\"2_system_id\":\"node-c\",\"2_node_ip\":\"127.0.0.33\",\"2_net_type\":\"WAN\","
    "\"3_system_id\":\"node-d\",\"3_node_ip\":\"127.0.0.34\",\"3_net_type\":\"LAN\","
    "\"4_system_id\":\"OTHER-b\",\"4_node_ip\":\"127.0.0.32\",\"4_net_type\":\"WAN\"}},"
    "{\"server\":\"127.0.0.31:443\",\"api\":\"describeNode\",\"fields\":{\"res\":\"OK\","
    "\"registered_users\":\"50\",\"system_id\":\"NODE-A\"}},"
    "{\"server\":\"127.0.0.32:443\",\"api\":\"describeNode\",\"fields\":{\"res\":\"OK\","
    "\"registered_users\":\"10\",\"system_id\":\"b\"}},"
    "{\"server\":\"127.0.0.33:443\",\"api\":\"describeNode\",\"delay_ms\":600,\"fields\":{"
    "\"res\":\"OK\",\"registered_users\":\"0\",\"system_id\":\"node-c\"}},"
    "{\"server\":\"127.0.0.34:443\",\"api\":\"describeNode\",\"fields\":{\"res\":\"OK\","
    "\"registered_users\":\"1\",\"system_id\":\"intruder\"}},"
    "{\"path\":\"/TaveshCarrierServer/provisioning\",\"fields\":{\"res\":\"ERR\",\"errorCode\":"
    "\"503\"}}"
    "]}";

class ClusterProbeNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        dnsFolder_ = new ScratchFolder;
        if (!env_->prepare()) return;
        if (!env_->pki.issue("cluster", "DNS:cluster.test").empty()) {
            env_->fail("no certificate");
            return;
        }
        std::vector<FakeCarrier::Listener> listeners;
        for (const char* address :
             {"127.0.0.20", "127.0.0.21", "127.0.0.31", "127.0.0.32", "127.0.0.33", "127.0.0.34"}) {
            listeners.push_back({address, 443, env_->pki.pem("cluster"), env_->pki.key("cluster")});
        }
        if (!env_->startListeners(listeners)) return;
        env_->carrier.script(kScript);
        const std::string program = findProgram("dnsmasq");
        if (program.empty()) {
            env_->fail("dnsmasq is not installed (scripts/install-deps.sh)");
            return;
        }
        // dnsmasq starts from this thread, inside the namespace.
        if (!env_->ns.enter().empty()) {
            env_->fail("cannot enter the namespace");
            return;
        }
        dns_ = new Dnsmasq(program, *dnsFolder_, kDnsConfig);
        const bool started = dns_->start();
        env_->ns.leave();
        if (!started) {
            env_->fail("dnsmasq did not start");
            return;
        }
        ready_ = true;
    }
    static void TearDownTestSuite() {
        delete dns_;
        if (env_ != nullptr) env_->carrier.stop();
        delete env_;
        delete dnsFolder_;
        dns_ = nullptr;
        env_ = nullptr;
        dnsFolder_ = nullptr;
        ready_ = false;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << env_->problem;
        ASSERT_EQ(env_->ns.enter(), "");
    }
    void TearDown() override {
        if (env_ != nullptr) env_->ns.leave();
    }
    static DSocketAddr dnsServer() {
        DSocketAddr server;
        server.setFromIPString(("127.0.0.1:" + std::to_string(dns_->port())).c_str());
        return server;
    }

    static CarrierNetns* env_;
    static ScratchFolder* dnsFolder_;
    static Dnsmasq* dns_;
    static bool ready_;
};
CarrierNetns* ClusterProbeNetns::env_ = nullptr;
ScratchFolder* ClusterProbeNetns::dnsFolder_ = nullptr;
Dnsmasq* ClusterProbeNetns::dns_ = nullptr;
bool ClusterProbeNetns::ready_ = false;

// The order of the cluster's addresses is the DNS server's (it rotates SRV
// records): a probe with a fresh DNS client is made until the incomplete
// description came first; the two fast nodes must also answer within 50 ms
// of each other, which a loaded machine may miss now and then.
TEST_F(ClusterProbeNetns, FastNodesInOrderOfTheirUsers) {
    CapturingLogger log;
    CarrierCertificate certificate(UniStr(env_->caText().c_str()), log.logger());
    ConnectionSettings connection;
    UniStrList names;
    names.add(UniStr("cluster.test"));
    bool incompleteFirst = false;
    bool bothFast = false;
    long long took = 0;
    for (int attempt = 0; attempt < 10 && !(incompleteFirst && bothFast); ++attempt) {
        env_->carrier.forget();
        ClusterProbe probe(certificate, connection, HttpRequestRunner::network(), dnsServer());
        UniStrList addresses;
        UniStr selected;
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(probe.selectPreferredNodes(names, addresses, UniStr(), &selected))
            << env_->carrier.log();
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - begin)
                   .count();
        EXPECT_STREQ(selected.c_str(), "cluster.test");
        std::vector<std::string> order;
        for (int i = 0; i < addresses.size(); ++i) order.push_back(addresses.get(i).c_str());
        // Never the slow node, never the one with the wrong system id, and
        // the fewer users first.
        if (order.size() == 2) {
            EXPECT_EQ(order, (std::vector<std::string>{"127.0.0.32", "127.0.0.31"}));
            bothFast = true;
        } else {
            ASSERT_EQ(order.size(), 1u);
            EXPECT_TRUE(order[0] == "127.0.0.31" || order[0] == "127.0.0.32") << order[0];
        }
        std::vector<std::string> described;
        for (const auto& r : env_->carrier.requests()) {
            if (r.param("api") == "describeCluster") described.push_back(r.server);
        }
        ASSERT_FALSE(described.empty());
        if (described.front() == "127.0.0.20:443") {
            // The incomplete description was passed over for the next address.
            ASSERT_EQ(described, (std::vector<std::string>{"127.0.0.20:443", "127.0.0.21:443"}));
            incompleteFirst = true;
        }
        // The selection does not wait for every probe: on a loaded machine
        // the two read below may still be running in their threads.
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                return probe.getProbeState(UniStr("127.0.0.34")) >=
                           ClusterNodeProbe::STATE_PENDING_LIMIT &&
                       probe.getProbeState(UniStr("127.0.0.32")) >=
                           ClusterNodeProbe::STATE_PENDING_LIMIT;
            },
            20000));
        EXPECT_EQ(probe.getProbeState(UniStr("127.0.0.34")),
                  ClusterNodeProbe::STATE_INVALID_SYSTEM_ID);
        // The node listed twice was probed once and took either system id.
        EXPECT_EQ(probe.getActiveCount(), 4);
        UniStr label;
        ASSERT_TRUE(probe.getNodeName(UniStr("127.0.0.32"), label));
        EXPECT_STREQ(label.c_str(), "x62-wan");
    }
    printf("[ timing ] four-node cluster probe (description, probes, selection): %lld ms\n", took);
    EXPECT_TRUE(bothFast) << "the two fast nodes never answered within 50 ms of each other";
    EXPECT_TRUE(incompleteFirst) << "the DNS server never gave the incomplete cluster first";
}

TEST_F(ClusterProbeNetns, TheExchangeAsksTheSelectedNodes) {
    DeploymentSettings deployment;
    deployment.carrierProvisioning = true;
    deployment.serverList = "*cluster.test";
    deployment.tcsCertificate = env_->caText().c_str();
    StoreFixture fixture("manual.ini", deployment);
    TaveshCfg& cfg = fixture.openWithSeams(TaveshCfgSeams());
    cfg.setUserLogin(UniStr("alice@example.com"));
    cfg.setUserPassword(UniStr("pw"));
    cfg.createClusterProbe(dnsServer());
    env_->carrier.forget();
    LogInRequest request;
    request.attemptedLogInType = LogInType::FORCED_PASSWORD;
    // Every node answers 503: each is asked in turn, none accepts.
    EXPECT_EQ(cfg.internal_performTCSProvisioningPhase(&request, false, false),
              CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY);
    std::vector<std::string> asked;
    for (const auto& r : env_->carrier.requests()) {
        if (r.path == "/TaveshCarrierServer/provisioning") asked.push_back(r.server);
    }
    // Only the selected nodes, never the slow one, the one with the wrong
    // system id or the cluster's front ends. Both fast nodes are selected
    // when they answered within 50 ms of each other, which a loaded machine
    // may miss: then the one with fewer users is asked first.
    ASSERT_FALSE(asked.empty());
    bool both = false;
    for (const std::string& server : asked) {
        EXPECT_TRUE(server == "127.0.0.31:443" || server == "127.0.0.32:443") << server;
        both = both || server != asked.front();
    }
    if (both) {
        EXPECT_EQ(asked.front(), "127.0.0.32:443");
    }
    // The label waits for that node's probe, which may still be running.
    UrlList urls;
    urls.addText("https://127.0.0.32/x");
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return cfg.getPDSFQDN(urls, UniStr("pds.test")).equals("x62-wan.pds.test"); }, 20000))
        << cfg.getPDSFQDN(urls, UniStr("pds.test")).c_str();
    cfg.deleteClusterProbe();
}

}  // namespace
