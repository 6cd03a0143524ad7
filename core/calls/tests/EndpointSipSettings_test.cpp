// The SIP part of the endpoint configuration: the "lcs:" form, the
// transports and listening sockets of each mode, registrar and proxy, the
// carrier-server values, the tunnel and the HTTP proxy; first as a pure step
// on the core's values, then as the handler builds it from its core (the
// provisioned NAT address, the stored redirect server).

#include <gtest/gtest.h>

#include <string>

#include "base/object/UniRef.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "calls/endpoint/EndpointHandlerSIP.h"
#include "calls/endpoint/EndpointRecovery.h"
#include "calls/endpoint/EndpointSipSettings.h"
#include "calls/host/EndpointCore.h"
#include "calls/line/LinesManager.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "net/tunnel/HttpTunnel.h"
#include "settings/CfgParams.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"

namespace {

using Settings = EndpointSipSettings;

// A row passes when apply gives both the expected flag and the expected user name. The prefix
// counts in any letter case, but it must stand at the very start and include its colon: "LcS:" is
// recognised and leaves an empty user, while "lcs", "lcsalice" and "xlcs:alice" stay ordinary
// names. In carrier mode even "lcs:alice" keeps its prefix and the flag stays false.
TEST(EndpointSipSettingsLcs, PrefixOnlyInStandaloneMode) {
    struct Case {
        const char* name;
        bool carrierServer;
        bool lcs;
        const char* user;
    };
    const Case cases[] = {
        {"lcs:alice", false, true, "alice"},
        {"LCS:alice", false, true, "alice"},
        {"LcS:", false, true, ""},
        {"lcs", false, false, "lcs"},
        {"lcsalice", false, false, "lcsalice"},
        {"xlcs:alice", false, false, "xlcs:alice"},
        {"alice", false, false, "alice"},
        {"", false, false, ""},
        // The carrier's account names are used as given.
        {"LCS:alice", true, false, "LCS:alice"},
        {"lcs:alice", true, false, "lcs:alice"},
    };
    CapturingLogger log;
    for (const Case& row : cases) {
        // The mode is part of the trace because "lcs:alice" and "LCS:alice" each occur twice in
        // the table, once per mode; the name alone would not tell which row failed.
        SCOPED_TRACE(std::string(row.name) + (row.carrierServer ? " carrier" : " standalone"));
        CfgParams cfg;
        cfg.SIP_authUsername = row.name;
        cfg.SIP_authPassword = "secret";
        EndpointSipInputs inputs;
        inputs.carrierServerMode = row.carrierServer;
        TlcEpConfig config;
        // The return value is the LCS flag, and the same call fills config, so it has to come
        // before the getters are read.
        EXPECT_EQ(Settings::apply(config, cfg, inputs, log.logger()), row.lcs);
        EXPECT_STREQ(config.getAuthUsername(), row.user);
        EXPECT_STREQ(config.getAuthPassword(), "secret");
    }
}

// Standalone, the UDP and TCP server sockets follow their switches, but the TLS one is expected in
// every row, even with TLS switched off: UDP alone gives the UDP and TLS sockets. In carrier mode
// no server socket is opened whatever the switches say, and noServerSockets is set instead.
TEST(EndpointSipSettingsSockets, ListeningSocketsOfEachMode) {
    struct Case {
        bool carrierServer;
        bool udp, tcp, tls;
        bool udpServer, tcpServer, tlsServer, noServerSockets;
        const char* logLine;  // or null
    };
    // The rows hold these very pointers, so the checks at the end of the loop can tell by address
    // which message a row expects, without comparing text.
    const char* none = "  No SIP server sockets";
    const char* tlsOnly = "  TLS only (no SIP TCP or UDP server sockets)";
    const Case cases[] = {
        {false, true, true, true, true, true, true, false, nullptr},
        {false, true, false, false, true, false, true, false, nullptr},
        {false, false, true, false, false, true, true, false, nullptr},
        {false, false, false, false, false, false, true, false, nullptr},
        {false, true, false, true, true, false, true, false, nullptr},
        {false, false, false, true, false, false, true, false, tlsOnly},
        {true, true, true, true, false, false, false, true, none},
        {true, false, false, true, false, false, false, true, none},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.carrierServer) + std::to_string(row.udp) +
                     std::to_string(row.tcp) + std::to_string(row.tls));
        // A new logger for each row, since the message counts below would otherwise add up over
        // the rows.
        CapturingLogger log;
        CfgParams cfg;
        cfg.SIP_useUDP = row.udp;
        cfg.SIP_useTCP = row.tcp;
        cfg.SIP_useTLS = row.tls;
        EndpointSipInputs inputs;
        inputs.carrierServerMode = row.carrierServer;
        TlcEpConfig config;
        Settings::apply(config, cfg, inputs, log.logger());
        // The transport switches are carried over unchanged in both modes; carrier mode takes away
        // listening sockets, not the use of a transport.
        EXPECT_EQ(config.useUDP, row.udp);
        EXPECT_EQ(config.useTCP, row.tcp);
        EXPECT_EQ(config.useTLS, row.tls);
        EXPECT_EQ(config.udpServerSocket, row.udpServer);
        EXPECT_EQ(config.tcpServerSocket, row.tcpServer);
        EXPECT_EQ(config.tlsServerSocket, row.tlsServer);
        EXPECT_EQ(config.noServerSockets, row.noServerSockets);
        // Both messages are counted for each row, so a row with nullptr demands that neither
        // appears. With all three switches off only the TLS socket remains, yet the TLS-only line
        // is not expected; it takes TLS on with UDP and TCP off.
        EXPECT_EQ(log.count(none), row.logLine == none ? 1 : 0);
        EXPECT_EQ(log.count(tlsOnly), row.logLine == tlsOnly ? 1 : 0);
    }
}

// Every other value: the account, registrar and proxy, the time-outs, the
// carrier-server values and NAT address, the tunnel and the proxy.
TEST(EndpointSipSettingsValues, AccountServersCarrierValuesTunnelAndProxy) {
    // Only the mode, the two NAT addresses and the tunnel switch vary. The remaining settings are
    // the same in each row, which shows that the mode does not alter them.
    struct Case {
        bool carrierServer;
        const char* userNat;
        const char* provisionedNat;
        const char* nat;  // the address the endpoint announces (no port), or "null"
        bool tunnel;
    };
    const Case cases[] = {
        {false, "198.51.100.7", "203.0.113.9", "198.51.100.7:0", false},
        {false, "0.0.0.0", "203.0.113.9", "null", true},
        {true, "198.51.100.7", "203.0.113.9", "203.0.113.9:0", true},
        // Provisioned "no NAT address" replaces the user's.
        {true, "198.51.100.7", "0.0.0.0", "null", false},
        {true, "198.51.100.7", "", "null", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.carrierServer ? "carrier " : "standalone ") + row.userNat +
                     " " + row.provisionedNat);
        CapturingLogger log;
        CfgParams cfg;
        // Ports and the time-out are text in CfgParams and become numbers in the configuration,
        // "5070" to 5070; the tunnel port further down is a number from the start.
        cfg.SIP_localport = "5070";
        cfg.SIP_alias = "alice@example.com";
        cfg.SIP_useRegistrar = true;
        cfg.SIP_registrar = "registrar.example.com";
        cfg.SIP_customportRegistrar = "5061";
        cfg.SIP_registrar_useTLS = true;
        cfg.SIP_useOutboundProxy = true;
        cfg.SIP_outboundProxy = "proxy.example.com";
        cfg.SIP_customportProxy = "5080";
        cfg.SIP_outboundProxy_useTLS = true;
        cfg.SIP_forceRouting = true;
        cfg.SIP_callEstabTimeout = "45";
        cfg.SIP_enable_RFC3581_UAC = true;
        cfg.needTunnel = row.tunnel;
        cfg.tunnelGatewayAddress = "tunnel.example.com";
        cfg.tunnelGatewayPort = 8443;
        cfg.tunnelGatewayUseTLS = false;
        HttpTunnel proxy;
        proxy.setProxy(true, "webproxy.example.com", 3128, "bob", "pw");
        EndpointSipInputs inputs;
        inputs.carrierServerMode = row.carrierServer;
        inputs.provisionedNatAddress = row.provisionedNat;
        // The inputs only point to the proxy, so it has to stay alive until apply has run.
        inputs.httpProxy = &proxy;
        TlcEpConfig config;
        config.natAddress = Settings::natAddress(UniStr(row.userNat));
        Settings::apply(config, cfg, inputs, log.logger());

        EXPECT_EQ(config.sipLocalPort, 5070);
        EXPECT_STREQ(config.getAnonymousIdentity(), "sip:anonymous@anonymous.invalid");
        EXPECT_STREQ(config.getSipAlias(), "alice@example.com");
        EXPECT_TRUE(config.useRegistrar);
        EXPECT_STREQ(config.getRegistrarHost(), "registrar.example.com");
        EXPECT_EQ(config.registrarPort, 5061);
        EXPECT_TRUE(config.registrarUseTLS);
        EXPECT_TRUE(config.useOutboundProxy);
        EXPECT_STREQ(config.getOutboundProxyHost(), "proxy.example.com");
        EXPECT_EQ(config.outboundProxyPort, 5080);
        EXPECT_TRUE(config.outboundProxyUseTLS);
        EXPECT_TRUE(config.forceRouting);
        EXPECT_EQ(config.callEstablishmentTimeout, 45);
        EXPECT_EQ(config.sipValue1, 16);
        EXPECT_TRUE(config.enableRfc3581);
        EXPECT_EQ(config.natAddress.isNull() ? std::string("null")
                                             : std::string(config.natAddress.toString().c_str()),
                  row.nat);
        // These two values depend on the mode alone: carrier mode forgets the registrar connection
        // and has a refresh margin of 15 instead of 5.
        EXPECT_EQ(config.forgetRegistrarConnection, row.carrierServer);
        EXPECT_EQ(config.registrationRefreshMargin, row.carrierServer ? 15 : 5);
        EXPECT_EQ(config.useTunnel, row.tunnel);
        // The tunnel's server and port are filled in even in the rows where the tunnel is off;
        // useTunnel alone tells whether it is wanted.
        EXPECT_STREQ(config.getTunnelServer(), "tunnel.example.com");
        EXPECT_EQ(config.tunnelPort, 8443);
        EXPECT_FALSE(config.tunnelOption);
        // The configuration owns a copy of the proxy settings.
        ASSERT_NE(config.getTunnelProxy(), nullptr);
        EXPECT_NE(config.getTunnelProxy(), &proxy);
        EXPECT_TRUE(config.getTunnelProxy()->isEnabled());
        EXPECT_STREQ(config.getTunnelProxy()->getProxyHost().c_str(), "webproxy.example.com");
        EXPECT_EQ(config.getTunnelProxy()->getProxyPort(), 3128);
    }
}

// Text that is not wholly a number counts as no number: "50x" is not read as 50, nor "3 2" as 3 or
// 32. The local port then falls back to 5060, the registrar port and the time-out to 0, just as
// for empty text.
TEST(EndpointSipSettingsValues, DefaultsAndUnreadableNumbers) {
    struct Case {
        const char* localPort;
        const char* registrarPort;
        const char* timeout;
        int wantLocal, wantRegistrar, wantTimeout;
    };
    const Case cases[] = {
        {"", "", "", 5060, 0, 0},
        {"50x", "5o60", "3 2", 5060, 0, 0},
        {"6000", "7000", "10", 6000, 7000, 10},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.localPort);
        CapturingLogger log;
        CfgParams cfg;
        cfg.SIP_localport = row.localPort;
        cfg.SIP_customportRegistrar = row.registrarPort;
        cfg.SIP_callEstabTimeout = row.timeout;
        // Port 0 means that no tunnel port was provisioned, which selects the defaults checked
        // below.
        cfg.tunnelGatewayPort = 0;
        EndpointSipInputs inputs;
        TlcEpConfig config;
        Settings::apply(config, cfg, inputs, log.logger());
        EXPECT_EQ(config.sipLocalPort, row.wantLocal);
        EXPECT_EQ(config.registrarPort, row.wantRegistrar);
        EXPECT_EQ(config.callEstablishmentTimeout, row.wantTimeout);
        // Unprovisioned tunnel: port 443 over TLS; no proxy: a disabled one.
        EXPECT_EQ(config.tunnelPort, 443);
        EXPECT_TRUE(config.tunnelOption);
        // Although the inputs name no proxy, the configuration still holds a proxy object, so a
        // reader has to ask isEnabled rather than test for null.
        ASSERT_NE(config.getTunnelProxy(), nullptr);
        EXPECT_FALSE(config.getTunnelProxy()->isEnabled());
    }
}

// ---- as the handler builds it ----------------------------------------------------------------

class SettingsProvisioning : public EndpointProvisioning {
public:
    int performProvisioning(bool, bool) override { return RESULT_OK; }
    // The redirect is kept here, outside the handler, so it outlasts uninit and is there for the
    // next init to read through the two getters.
    void setRedirectServer(const UniStr& host, int port) override {
        redirectHost = host;
        redirectPort = port;
    }
    UniStr getRedirectServerHost() const override { return redirectHost; }
    int getRedirectServerPort() const override { return redirectPort; }
    // This name differs from both the configured registrar and the redirect host, so a
    // configuration that wrongly took it would fail the host checks.
    UniStr getCurrentCarrierServer() const override { return UniStr("tcs1.example.com"); }
    void guessLocalAddress() override {}
    UniStr getErrorReasonCode() const override { return UniStr(); }
    void notifyCredentialsNotValid() override {}
    void notifyServerConnectionFailure() override {}
    // Differs from the user's IPNAT in the test, so the announced address shows which source was
    // used.
    UniStr getProvisionedNatAddress() const override { return UniStr("203.0.113.9"); }
    HttpTunnel getHttpProxy() const override {
        HttpTunnel proxy;
        proxy.setProxy(true, "webproxy.example.com", 3128, "bob", "pw");
        return proxy;
    }

    UniStr redirectHost;
    int redirectPort = 0;
};

class SettingsCore : public EndpointCore {
public:
    void onChangeRegStatus(int, int, int, const DSocketAddr*, const UniStr&) override {}
    // Events are kept as "kind parameter", so kind 1 with "alreadyProvisioned" is stored as "1
    // alreadyProvisioned" and the test can compare the whole list at once.
    void postCoreEvent(int kind, const UniStr& parameter) override {
        events.push_back(std::to_string(kind) + " " + parameter.c_str());
    }
    void requestCredentials(CredentialsRequester*, const UniStr&, const UniStr&,
                            const UniStr&) override {}
    // Returned by value: stripping the prefix from the handler's copy leaves "LCS:alice" in the
    // core for the later init.
    CfgParams getCfgParams() const override { return cfg; }
    bool isPellamorMode() const override { return false; }
    bool isCarrierServerMode() const override { return carrierServer; }
    int getNumLines() const override { return 1; }
    UniStr getVersion() const override { return UniStr("1.0.0"); }
    // The core keeps ownership, so the pointer is good only as long as the core lives.
    EndpointProvisioning* getProvisioning() override { return &provisioning; }

    CfgParams cfg;
    // Changed by the test between two inits to run the same handler and account in the other mode.
    bool carrierServer = false;
    SettingsProvisioning provisioning;
    std::vector<std::string> events;
};

// init configures the endpoint from the core: the LCS flag of a standalone
// account, the carrier's NAT address and the core's proxy; once the
// registrar announced and named a redirect, the next configuration points
// the registrar and the proxy there.
TEST(EndpointSipSettingsHandler, HandlerConfiguresFromItsCore) {
    // The handler is given plain pointers to the core and the lines, so these are declared first
    // and, being destroyed in reverse order, outlive it.
    call_handler_fakes::Trace trace;
    call_handler_fakes::FakeCallCore calls(trace);
    LinesManager lines(&calls, 1);
    SettingsCore core;
    core.cfg.IPlocal = "127.0.0.1";
    core.cfg.IPNAT = "198.51.100.7";
    // The port is looked up at run time, since a fixed one might be taken on the machine running
    // the test.
    core.cfg.SIP_localport = UniStr(std::to_string(loopback_test::freeLoopbackPort()).c_str());
    core.cfg.SIP_useTCP = false;
    core.cfg.SIP_authUsername = "LCS:alice";
    core.cfg.SIP_registrar = "registrar.example.com";
    core.cfg.SIP_customportRegistrar = "5060";
    core.cfg.SIP_useOutboundProxy = true;
    core.cfg.SIP_outboundProxy = "proxy.example.com";
    auto handler = UniRef<EndpointHandlerSIP>::adopt(new EndpointHandlerSIP(&core, &lines));

    ASSERT_TRUE(handler->init());
    EXPECT_TRUE(handler->isLcsRegistration());
    // This is a copy, so it does not follow later changes and is fetched again after each init.
    TlcEpConfig config = handler->getConfiguration();
    EXPECT_STREQ(config.getAuthUsername(), "alice");
    EXPECT_STREQ(config.natAddress.toString().c_str(), "198.51.100.7:0");
    ASSERT_NE(config.getTunnelProxy(), nullptr);
    EXPECT_STREQ(config.getTunnelProxy()->getProxyHost().c_str(), "webproxy.example.com");
    // The endpoint was given the same.
    ASSERT_TRUE(handler->getEndpoint());
    EXPECT_STREQ(handler->getEndpoint()->getConfig()->getAuthUsername(), "alice");
    // The handler is stopped before the mode changes, and the next init builds the configuration
    // anew from the core.
    handler->uninit();

    core.carrierServer = true;
    ASSERT_TRUE(handler->init());
    EXPECT_FALSE(handler->isLcsRegistration());
    config = handler->getConfiguration();
    // Same core account as before, but now with its prefix, because carrier names are used as
    // given.
    EXPECT_STREQ(config.getAuthUsername(), "LCS:alice");
    EXPECT_STREQ(config.natAddress.toString().c_str(), "203.0.113.9:0");
    EXPECT_TRUE(config.noServerSockets);
    // No redirect is stored yet, so carrier mode by itself leaves the configured registrar in
    // place.
    EXPECT_STREQ(config.getRegistrarHost(), "registrar.example.com");

    // The announcement comes first, as a status text with the redirect marker; the call after it
    // supplies the host and port.
    handler->onChangeRegStatus(nullptr, RegistrationStatus::STATE_UNREGISTERED, nullptr,
                               UniStr("#TCS_REDIRECT# moved"));
    handler->onRegistrationRedirect(UniStr("tcs2.example.com"), 5090);
    // Comparing the whole list also proves that neither the two earlier inits nor the announcement
    // posted any other event.
    ASSERT_EQ(core.events, (std::vector<std::string>{"1 alreadyProvisioned"}));
    handler->uninit();
    ASSERT_TRUE(handler->init());
    config = handler->getConfiguration();
    // The core's settings still name registrar.example.com with port 5060, so tcs2.example.com and
    // 5090 can only come from the stored redirect. It replaces the outbound proxy as well as the
    // registrar.
    EXPECT_STREQ(config.getRegistrarHost(), "tcs2.example.com");
    EXPECT_EQ(config.registrarPort, 5090);
    EXPECT_STREQ(config.getOutboundProxyHost(), "tcs2.example.com");
    EXPECT_EQ(config.outboundProxyPort, 5090);
    handler->uninit();
}

}  // namespace
