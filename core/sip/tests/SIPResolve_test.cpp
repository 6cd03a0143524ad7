// RFC 3263 target resolution against a real DNS server (dnsmasq on
// 127.0.0.1) serving NAPTR, SRV and A records; each destination set is
// compared with what sofia-sip's sip-dig finds for the same name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/dnsclient/DNSClient.h"
#include "net/socket/UniIPAndPort.h"
#include "net/socket/UniIPAndPortArray.h"
#include "net/uri/URI.h"
#include "sip/resolve/SIPTargetResolver.h"
#include "testsupport/DnsmasqServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr unsigned kUdp = SIPTargetResolver::MASK_UDP;
constexpr unsigned kTcp = SIPTargetResolver::MASK_TCP;
constexpr unsigned kTls = SIPTargetResolver::MASK_TLS;

// naptr.test: NAPTR to UDP and TCP SRV names whose ports are not 5060;
// srv.test: SRV records only, one per transport; regexp.test: a NAPTR record
// with a regexp (ignored) and an SRV record; plain.test: an A record only.
const char* kZone =
    "local=/test/\n"
    "host-record=udp1.naptr.test,127.0.0.12\n"
    "host-record=tcp1.naptr.test,127.0.0.11\n"
    "srv-host=_sip._udp.naptr.test,udp1.naptr.test,5080,10,60\n"
    "srv-host=_sip._tcp.naptr.test,tcp1.naptr.test,5090,10,60\n"
    "naptr-record=naptr.test,10,50,s,SIP+D2U,,_sip._udp.naptr.test\n"
    "naptr-record=naptr.test,10,50,s,SIP+D2T,,_sip._tcp.naptr.test\n"
    "host-record=a.srv.test,127.0.0.21\n"
    "host-record=b.srv.test,127.0.0.22\n"
    "host-record=c.srv.test,127.0.0.23\n"
    "srv-host=_sip._udp.srv.test,a.srv.test,5070,10,60\n"
    "srv-host=_sip._tcp.srv.test,b.srv.test,5071,10,60\n"
    "srv-host=_sips._tcp.srv.test,c.srv.test,5072,10,60\n"
    "naptr-record=regexp.test,10,50,u,SIP+D2U,!^.*$!sip:info@example.com!,\n"
    "srv-host=_sip._udp.regexp.test,a.srv.test,5075,10,60\n"
    "host-record=plain.test,127.0.0.30\n";

// "address port transport" with transport "udp", "tcp", "tls", or "any" for
// our code 0 (the sender then picks one).
using Targets = std::set<std::string>;

std::string target(const std::string& address, int port, const std::string& transport) {
    return address + " " + std::to_string(port) + " " + transport;
}

Targets ours(const UniIPAndPortArray& result) {
    Targets targets;
    for (int i = 0; i < result.getCount(); ++i) {
        const UniIPAndPort& entry = result.getAt(i);
        const char* names[] = {"any", "udp", "tcp", "tls"};
        const int code = entry.getTransport();
        UniStr host = entry.getAddress().getHostString();
        targets.insert(target(host.c_str(), entry.getAddress().getPort(),
                              code >= 0 && code <= 3 ? names[code] : "?"));
    }
    return targets;
}

// sip-dig prints "\t<preference> <weight> <transport> <port> <address>".
Targets sipDig(const std::string& program, const std::string& resolvConf, const std::string& args,
               const std::string& uri) {
    const std::string output = loopback_test::runCommand(
        "SRESOLV_CONF=" + resolvConf + " timeout 10 " + program + " -4 " + args + " '" + uri + "'");
    Targets targets;
    std::istringstream lines(output);
    std::string preference, weight, transport, port, address;
    while (lines >> preference >> weight >> transport >> port >> address) {
        targets.insert(target(address, std::stoi(port), transport));
    }
    return targets;
}

// Our "any" stands for the transports sip-dig lists for a target without one.
Targets withoutTransports(const Targets& targets) {
    Targets stripped;
    for (const std::string& t : targets) stripped.insert(t.substr(0, t.rfind(' ')));
    return stripped;
}

class SIPResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = findProgram("dnsmasq");
        if (program_.empty()) GTEST_SKIP() << "dnsmasq is not installed (Debian dnsmasq-base)";
        ASSERT_TRUE(folder_.valid());
        dnsmasq_ = std::make_unique<Dnsmasq>(program_, folder_, kZone);
        // sip-dig asks port 53 only; without it our side is still checked
        // against the expected sets.
        onPort53_ = dnsmasq_->startOnPort(53);
        if (!onPort53_) {
            ASSERT_TRUE(dnsmasq_->start()) << "see " << dnsmasq_->logFile();
        }
        DNSClientSettings settings;
        settings.hostsFilePath = folder_.write("hosts", "").c_str();
        dns_ = std::make_unique<DNSClient>(loopback_test::address(dnsmasq_->port()),
                                           loopback_test::address(0), 1024, 64, settings);
        resolvConf_ = folder_.write("resolv.conf", "nameserver 127.0.0.1\n");
        sipDig_ = findProgram("sip-dig");
    }
    void TearDown() override {
        dns_.reset();
        if (dnsmasq_) dnsmasq_->stop();
    }

    Targets resolve(const char* uri, unsigned mask, bool* found = nullptr) {
        UniIPAndPortArray result;
        const bool ok = SIPTargetResolver::performRFC3263Procedure(log_.logger(), dns_.get(), mask,
                                                                   URI(uri, "sip"), result);
        if (found != nullptr) *found = ok;
        return ours(result);
    }

    std::string program_;
    ScratchFolder folder_;
    std::unique_ptr<Dnsmasq> dnsmasq_;
    std::unique_ptr<DNSClient> dns_;
    std::string resolvConf_;
    std::string sipDig_;
    bool onPort53_ = false;
    LogCapture log_{"libquenbitsip.SIPResolveTest", UniLogger::LEVEL_DEBUG};
};

TEST_F(SIPResolveTest, DestinationSetsMatchSipDig) {
    struct Case {
        const char* uri;
        unsigned mask;
        const char* sipDigArgs;
        Targets expected;
    } cases[] = {
        // NAPTR chooses both transports; the SRV ports hold, for UDP too.
        {"sip:naptr.test",
         kUdp | kTcp | kTls,
         "--udp --tcp --tls",
         {"127.0.0.12 5080 udp", "127.0.0.11 5090 tcp"}},
        // SRV only: one transport at a time, in the mask's order.
        {"sip:srv.test", kUdp, "--udp", {"127.0.0.21 5070 udp"}},
        {"sip:srv.test", kTcp, "--tcp", {"127.0.0.22 5071 tcp"}},
        {"sip:srv.test", kUdp | kTls, "--udp", {"127.0.0.21 5070 udp"}},
        {"sips:srv.test", kUdp | kTcp | kTls, "--tls", {"127.0.0.23 5072 tls"}},
        {"sip:srv.test;transport=tcp",
         kUdp | kTcp | kTls,
         "--udp --tcp --tls",
         {"127.0.0.22 5071 tcp"}},
        // No NAPTR, no SRV: the A record at the default port.
        {"sip:plain.test", kUdp | kTcp, "--udp --tcp", {"127.0.0.30 5060 any"}},
        {"sip:plain.test:5080", kUdp | kTcp, "--udp --tcp", {"127.0.0.30 5080 any"}},
        {"sips:plain.test", kTls, "--tls", {"127.0.0.30 5061 tls"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        bool found = false;
        const Targets got = resolve(c.uri, c.mask, &found);
        EXPECT_TRUE(found);
        EXPECT_EQ(got, c.expected);
        if (!onPort53_ || sipDig_.empty()) continue;
        const Targets reference = sipDig(sipDig_, resolvConf_, c.sipDigArgs, c.uri);
        EXPECT_FALSE(reference.empty());
        if (got.size() == 1 && got.begin()->ends_with(" any")) {
            EXPECT_EQ(withoutTransports(got), withoutTransports(reference));
        } else {
            EXPECT_EQ(got, reference);
        }
    }
    if (!onPort53_ || sipDig_.empty()) {
        GTEST_SKIP() << "sip-dig comparison skipped: "
                     << (sipDig_.empty() ? "sip-dig not installed (Debian sofia-sip-bin)"
                                         : "127.0.0.1:53 is taken (sip-dig asks port 53 only)");
    }
}

TEST_F(SIPResolveTest, ProcedureStepsAndTheirLogs) {
    // A NAPTR record with a regexp is not followed; the SRV step runs.
    EXPECT_EQ(resolve("sip:regexp.test", kUdp), (Targets{"127.0.0.21 5075 udp"}));
    EXPECT_TRUE(log_.has("DNS QUERY NAPTR: no results found."));

    // UDP is asked before TLS, and TLS is not asked once UDP gave addresses.
    EXPECT_FALSE(log_.has("resolving \"_sips._tcp.srv.test\""));
    resolve("sip:srv.test", kUdp | kTls);
    EXPECT_TRUE(log_.has("resolving \"_sip._udp.srv.test\""));
    EXPECT_FALSE(log_.has("resolving \"_sips._tcp.srv.test\""));

    // A SIPS URI over UDP is warned about and resolved as asked.
    EXPECT_EQ(resolve("sips:srv.test;transport=udp", kUdp), Targets{});
    EXPECT_TRUE(log_.has("performRFC3263Procedure: unsupported protocol UDP in SIPS URI"));

    // Nothing anywhere: false with an error line.
    bool found = true;
    EXPECT_TRUE(resolve("sip:missing.test", kUdp | kTcp, &found).empty());
    EXPECT_FALSE(found);
    EXPECT_TRUE(
        log_.has("performRFC3263Procedure: cannot resolve URI \"sip:missing.test\" "
                 "(noSRVFound)."));
    EXPECT_FALSE(resolve("sip:missing.test:5070", kUdp, &found).size());
    EXPECT_FALSE(found);

    // A host that cannot be a name (a mutated Contact's, say) is not looked
    // up: its queries would hold the caller's thread until they time out.
    for (const char* uri : {"sip:g=bC'..vPN", "sip:bob@a..test", "sip:bob@-a.test:5070",
                            "sip:bob@a_b.test;transport=udp"}) {
        SCOPED_TRACE(uri);
        found = true;
        EXPECT_TRUE(resolve(uri, kUdp | kTcp, &found).empty());
        EXPECT_FALSE(found);
        EXPECT_TRUE(
            log_.has(std::string("performRFC3263Procedure: cannot resolve URI \"") + uri + "\": "));
    }
    // No search began for any of them (each search logs its start).
    for (const char* name : {"g=bC'..vPN", "a..test", "-a.test", "a_b.test"}) {
        EXPECT_FALSE(log_.has(std::string(name) + "\", transport=")) << name;
        EXPECT_FALSE(log_.has(std::string("search for URI \"sip:bob@") + name)) << name;
    }
    // A name that can be one is looked up as before.
    EXPECT_FALSE(resolve("sip:bob@srv.test", kUdp).empty());
}

TEST(SIPResolveLiteralTest, IPv4LiteralsNeedNoDns) {
    struct Case {
        const char* uri;
        Targets expected;
    } cases[] = {
        {"sip:10.0.0.5", {"10.0.0.5 5060 any"}},
        {"sips:10.0.0.5", {"10.0.0.5 5061 tls"}},
        {"sip:10.0.0.5;transport=tcp", {"10.0.0.5 5060 tcp"}},
        {"sip:bob@10.0.0.5:5999;transport=UDP", {"10.0.0.5 5999 udp"}},
        {"sip:bob@example.com;maddr=10.0.0.7", {"10.0.0.7 5060 any"}},
        {"sips:10.0.0.5;transport=udp", {"10.0.0.5 5061 udp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        UniIPAndPortArray result;
        EXPECT_TRUE(SIPTargetResolver::performRFC3263Procedure(nullptr, nullptr, kUdp,
                                                               URI(c.uri, "sip"), result));
        EXPECT_EQ(ours(result), c.expected);
    }
}

}  // namespace
