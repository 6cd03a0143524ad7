// The carrier URLs of an exchange: the list read (ordered or not, hardwired
// or the user's, overrides), names resolved, the order (redirect first, a
// rotation from a seeded random start, ',' alone asking the first address,
// the registered server last) and the query parameters; the login's
// overrides; the log lines with their secrets masked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http/HttpAction.h"
#include "services/host/CoreResult.h"
#include "services/provisioning/ProvisioningServers.h"
#include "services/provisioning/ProvisioningSignIn.h"
#include "services/provisioning/SecretMasking.h"
#include "support/ScriptedNetwork.h"
#include "testsupport/LogCapture.h"

namespace {

std::vector<std::string> hostsOf(const UrlList& urls) {
    std::vector<std::string> hosts;
    for (int i = 0; i < urls.size(); ++i) hosts.push_back(urls.getAt(i).getHost());
    return hosts;
}

struct ListFixture {
    ScriptedNetwork network;
    CapturingLogger log;
    std::vector<int> draws;
    int nextStart = 0;
    ProvisioningServers servers{network, log.logger(), [this](int count) {
                                    draws.push_back(count);
                                    return nextStart % count;
                                }};
    ListFixture() { network.setAddresses({"10.0.0.5"}); }
};

TEST(ProvisioningServers, ReadTheList) {
    struct Case {
        const char* label;
        const char* setting;
        const char* user;
        const char* nameOverride;
        uint64_t result;
        const char* listText;
        std::vector<std::string> names;
        bool ordered;
    };
    const Case cases[] = {
        {"ordered hardwired", "*a;b;c", "", "", 0, "a;b;c", {"a", "b", "c"}, true},
        {"random order, every separator", "a, b;;c", "", "", 0, "a, b;;c", {"a", "b", "c"}, false},
        {"the user's list", "$user_defined$", "x;y", "", 0, "x;y", {"x", "y"}, false},
        {"a name override replaces the list", "a;b", "", "tcs.over", 0, "a;b", {"tcs.over"}, false},
        {"empty hardwired", "", "x", "", CoreResult::ERR_PROV_SERVER_NOT_CONFIGURED, "", {}, false},
        {"empty user's list",
         "$user_defined$",
         "",
         "",
         CoreResult::ERR_PROV_AUTH_REQUIRED,
         "",
         {},
         false},
        {"only the mark", "*", "", "", CoreResult::ERR_PROV_SERVER_NOT_CONFIGURED, "", {}, true},
    };
    for (const Case& c : cases) {
        ListFixture f;
        UniStr listText;
        UniStrList names;
        bool ordered = false;
        EXPECT_EQ(f.servers.readProvisioningServerList({c.setting, c.user, c.nameOverride},
                                                       listText, names, ordered),
                  c.result)
            << c.label;
        EXPECT_STREQ(listText.c_str(), c.listText) << c.label;
        EXPECT_EQ(ordered, c.ordered) << c.label;
        std::vector<std::string> got;
        for (int i = 0; i < names.size(); ++i) got.push_back(names.get(i).c_str());
        EXPECT_EQ(got, c.names) << c.label;
    }
}

TEST(ProvisioningServers, NoLocalAddressIsNoNetwork) {
    ListFixture f;
    f.network.setAddresses({});
    UniStr listText;
    UniStrList names;
    bool ordered = false;
    EXPECT_EQ(f.servers.readProvisioningServerList({"a;b", "", ""}, listText, names, ordered),
              CoreResult::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY);
}

TEST(ProvisioningServers, Resolution) {
    struct Case {
        const char* label;
        std::vector<const char*> names;
        bool userDefined;
        bool dnsServer;
        uint64_t result;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"literals need no DNS",
         {"192.0.2.1", "192.0.2.2"},
         false,
         false,
         0,
         {"192.0.2.1", "192.0.2.2"}},
        {"names resolve",
         {"a.example", "bad.example", "b.example"},
         false,
         true,
         0,
         {"192.0.2.11", "192.0.2.12"}},
        {"nothing resolves, hardwired",
         {"bad.example"},
         false,
         true,
         CoreResult::ERR_PROV_UNREACHABLE_DNS_RETRY,
         {}},
        {"nothing resolves, the user's list with a DNS server",
         {"bad.example"},
         true,
         true,
         CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY,
         {}},
        {"nothing resolves, the user's list without a DNS server",
         {"bad.example"},
         true,
         false,
         CoreResult::ERR_PROV_UNREACHABLE_DNS_RETRY,
         {}},
    };
    for (const Case& c : cases) {
        ListFixture f;
        f.network.name("a.example", "192.0.2.11");
        f.network.name("b.example", "192.0.2.12");
        if (c.dnsServer) f.network.setDnsServers({"192.0.2.53"});
        UniStrList names;
        for (const char* n : c.names) names.add(UniStr(n));
        UniStrList addresses;
        PeerNames peers;
        EXPECT_EQ(f.servers.resolveProvisioningServers(names, c.userDefined, addresses, peers),
                  c.result)
            << c.label;
        std::vector<std::string> got;
        for (int i = 0; i < addresses.size(); ++i) got.push_back(addresses.get(i).c_str());
        EXPECT_EQ(got, c.addresses) << c.label;
        if (c.label == std::string("names resolve")) {
            EXPECT_EQ(peers["192.0.2.11"], "a.example");
            EXPECT_EQ(peers.count("192.0.2.1"), 0u);
            EXPECT_TRUE(f.log.has("DNS: FAIL - Unable to resolve \"bad.example\""));
        }
    }
}

TEST(ProvisioningServers, UrlOrder) {
    struct Case {
        const char* label;
        const char* redirect;
        const char* listText;
        bool ordered;
        std::vector<const char*> addresses;
        const char* registered;
        int start;  // the random source's draw
        std::vector<std::string> hosts;
        bool drawn;
    };
    const Case cases[] = {
        {"ordered",
         "",
         "a;b;c",
         true,
         {"1.1.1.1", "2.2.2.2", "3.3.3.3"},
         "",
         2,
         {"1.1.1.1", "2.2.2.2", "3.3.3.3"},
         false},
        {"rotated from the random start",
         "",
         "a;b;c",
         false,
         {"1.1.1.1", "2.2.2.2", "3.3.3.3"},
         "",
         1,
         {"2.2.2.2", "3.3.3.3", "1.1.1.1"},
         true},
        {"',' alone asks the first address",
         "",
         "a,b",
         false,
         {"1.1.1.1", "2.2.2.2"},
         "",
         1,
         {"1.1.1.1"},
         false},
        {"one address is not drawn", "", "a;", false, {"1.1.1.1"}, "", 0, {"1.1.1.1"}, false},
        {"redirect first, registered last",
         "9.9.9.9",
         "a;b",
         true,
         {"1.1.1.1", "2.2.2.2"},
         "2.2.2.2",
         0,
         {"9.9.9.9", "1.1.1.1", "2.2.2.2", "2.2.2.2"},
         false},
        {"nothing", "", "a;b", false, {}, "", 0, {}, false},
    };
    for (const Case& c : cases) {
        ListFixture f;
        f.nextStart = c.start;
        UniStrList addresses;
        for (const char* a : c.addresses) addresses.add(UniStr(a));
        UrlList urls;
        f.servers.buildProvisioningUrls(UniStr(c.redirect), UniStr(c.listText), c.ordered,
                                        addresses, UniStr(c.registered), urls);
        EXPECT_EQ(hostsOf(urls), c.hosts) << c.label;
        EXPECT_EQ(!f.draws.empty(), c.drawn) << c.label;
        for (int i = 0; i < urls.size(); ++i) {
            EXPECT_STREQ(urls.getAt(i).getPath(), "/TaveshCarrierServer/provisioning");
            EXPECT_EQ(urls.getAt(i).getPort(), 443);
        }
    }
}

// The start of the rotation is uniform over the addresses: a seeded source
// gives every start, and only starts within the list.
TEST(ProvisioningServers, SeededRotationCoversEveryStart) {
    ScriptedNetwork network;
    CapturingLogger log;
    unsigned seed = 12345;
    ProvisioningServers servers(network, log.logger(), [&seed](int count) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(count));
    });
    UniStrList addresses;
    for (const char* a : {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"}) addresses.add(UniStr(a));
    std::vector<int> firsts(4, 0);
    for (int i = 0; i < 400; ++i) {
        UrlList urls;
        servers.buildProvisioningUrls(UniStr(), UniStr("a;b;c;d"), false, addresses, UniStr(),
                                      urls);
        ASSERT_EQ(urls.size(), 4);
        const int first = urls.getAt(0).getHost()[0] - '1';
        ++firsts[first];
        // A rotation: the next address follows.
        EXPECT_EQ(urls.getAt(1).getHost()[0] - '1', (first + 1) % 4);
    }
    for (int n : firsts) EXPECT_GT(n, 50);
}

TEST(ProvisioningServers, Parameters) {
    ListFixture f;
    UrlList urls;
    urls.addText("https://1.1.1.1/TaveshCarrierServer/provisioning");
    urls.addText("https://2.2.2.2/TaveshCarrierServer/provisioning");
    ProvisioningParameters p;
    p.needTunnel = true;
    p.platform = "Linux";
    p.version = "9.15.375";
    p.localAddress = "10.0.0.5";
    p.whitelabel = "Tavesh & Co";
    p.publishPresence = true;
    p.collectClientStats = true;
    p.language = "pt-BR";
    f.servers.addProvisioningParameters(urls, p);
    EXPECT_STREQ(urls.getAt(1).getQuery(),
                 "?needTunnel=1&platform=Linux&version=9.15.375&localIPAddr=10.0.0.5&"
                 "whitelabel=Tavesh+%26+Co&sip_supportPublishPresence=1&"
                 "sip_supportPublishInstantMsg=0&pdsAPIversion_conferencing=2&"
                 "enableCollectClientStats=1&language=pt-BR");
    EXPECT_TRUE(f.log.has("Provisioning parameter needTunnel: true"));
    UrlList noAddress;
    noAddress.addText("https://1.1.1.1/TaveshCarrierServer/provisioning");
    p.localAddress = UniStr();
    f.servers.addProvisioningParameters(noAddress, p);
    EXPECT_EQ(std::string(noAddress.getAt(0).getQuery()).find("localIPAddr"), std::string::npos);
}

TEST(ProvisioningServers, LoginOverrides) {
    struct Case {
        const char* text;
        const char* login;
        const char* node;
        const char* server;
    };
    const Case cases[] = {
        {"alice@example.com", "alice@example.com", "", ""},
        {"alice_SRVIP_192.0.2.7", "alice", "192.0.2.7", ""},
        {"alice_SRVIP_tcs.example", "alice_SRVIP_tcs.example", "", ""},
        {"_SRVIP_192.0.2.7", "_SRVIP_192.0.2.7", "", ""},
        {"alice_SRV_tcs.example", "alice", "", "tcs.example"},
        {"alice_SRV_", "alice_SRV_", "", ""},
        {"_SRV_tcs.example", "_SRV_tcs.example", "", ""},
    };
    for (const Case& c : cases) {
        const LoginOverrides split = LoginOverrides::of(UniStr(c.text));
        EXPECT_STREQ(split.login.c_str(), c.login) << c.text;
        EXPECT_STREQ(split.nodeAddress.c_str(), c.node) << c.text;
        EXPECT_STREQ(split.serverName.c_str(), c.server) << c.text;
    }
}

TEST(ProvisioningServers, SecretsMaskedInLogLines) {
    struct Case {
        const char* line;
        const char* logged;
    };
    const Case cases[] = {
        {"defSIP_authPassword=s3cret", "defSIP_authPassword=***"},
        {"token=abc", "token=***"},
        {"hashedPassword=xyz", "hashedPassword=***"},
        {"xmppClientSecret=q", "xmppClientSecret=***"},
        {"encPasswd=e", "encPasswd=***"},
        {"PMQSERVERPORT=5672", "PMQSERVERPORT=*****"},
        {"pmqServerPassword=p", "pmqServerPassword=****************"},
        {"pmqServerUsername=u", "pmqServerUsername=****************************"},
        {"versionTCS=3.1.0", "versionTCS=3.1.0"},
        {"no equals sign", "no equals sign"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(SecretMasking::replyLine(UniStr(c.line)).c_str(), c.logged) << c.line;
    }
    UrlList urls;
    urls.addText("https://192.0.2.7/TaveshCarrierServer/provisioning?needTunnel=0&token=t");
    HttpAction request(urls);
    request.addParameter("userLogin", "alice", true);
    request.addParameter("userPassword", "c2VjcmV0", true);
    EXPECT_STREQ(SecretMasking::request(request, true).c_str(),
                 "https://192.0.2.7/TaveshCarrierServer/provisioning?needTunnel=0&token=*** "
                 "userLogin=alice&userPassword=*** Cookie:CLIENT=***");
}

}  // namespace
