// The manager's rule tables: state names, the configuration's text, the
// conversation id of a JID, the connection options of each mode (with the
// server address checked before it reaches a request), the retry delays and
// the proxy challenge filter.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "chat/manager/XmppConnectPlan.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/manager/XmppProxyChallenge.h"
#include "net/auth/AuthChallenge.h"
#include "net/tests/NtlmTestSupport.h"
#include "support/FakeReportTarget.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/WaitFor.h"

namespace {

TEST(XmppManagerTables, StateNames) {
    EXPECT_STREQ(xmppStateName(XmppState_Idle), "XmppState_Idle");
    EXPECT_STREQ(xmppStateName(XmppState_LoggingIn), "XmppState_LoggingIn");
    EXPECT_STREQ(xmppStateName(XmppState_Active), "XmppState_Active");
    EXPECT_STREQ(xmppStateName(XmppState_LoggingOut), "XmppState_LoggingOut");
    EXPECT_STREQ(xmppStateName(4), "Invalid");
    EXPECT_STREQ(xmppStateName(-1), "Invalid");
    EXPECT_STREQ(XmppManagerImpl::syncStateName(0), "SyncState_Idle");
    EXPECT_STREQ(XmppManagerImpl::syncStateName(1), "SyncState_Available");
    EXPECT_STREQ(XmppManagerImpl::syncStateName(2), "SyncState_Completed");
    EXPECT_STREQ(XmppManagerImpl::syncStateName(3), "Invalid");
}

TEST(XmppManagerTables, ConfigurationTextHoldsNoSecret) {
    XmppManagerCfg cfg;
    cfg.jid = "1001@example.com";
    cfg.password = "pass-Word1";
    cfg.srvAddr = "[2001:db8::1]";
    cfg.TLS = true;
    cfg.HttpEn = true;
    cfg.httpAddr = "proxy.example.com";
    cfg.httpPort = 3128;
    cfg.proxyUser = "proxy-User2";
    cfg.proxyPassword = "proxy-Secret3";
    const std::string text = cfg.toString().c_str();
    EXPECT_EQ(text,
              "XmppManagerCfg: jid: 1001@example.com, srvAddr: [2001:db8::1], ppsAddr: , TLS: "
              "true, Tun: false, HttpEn: true, httpAddr: proxy.example.com, httpPort: 3128, "
              "istant: false");
    for (const char* secret : {"pass-Word1", "proxy-User2", "proxy-Secret3"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// The options of each mode. The server address is checked first: it goes
// into the BOSH URL and the CONNECT request, where CR LF would split them.
TEST(XmppManagerTables, ConnectionOptionsPerMode) {
    struct Case {
        const char* srvAddr;
        bool tls, tun, httpEn;
        bool valid;
        xmpp::ClientOptions::UseTLS useTLS;
        const char* host;
        const char* boshURL;
        const char* proxyURL;
    };
    using O = xmpp::ClientOptions;
    const Case kCases[] = {
        {"xmpp.example.com", true, false, true, true, O::RequireTLS, "xmpp.example.com", "", ""},
        // TLS not required still takes the offered TLS.
        {"xmpp.example.com", false, false, false, true, O::UseTLSWhenAvailable, "xmpp.example.com",
         "", ""},
        {"xmpp.example.com", true, true, false, true, O::UseTLSWhenAvailable, "xmpp.example.com",
         "https://xmpp.example.com:443/http-bind", ""},
        {"xmpp.example.com", false, true, false, true, O::NeverUseTLS, "xmpp.example.com",
         "http://xmpp.example.com:80/http-bind", ""},
        {"[2001:db8::1]", true, true, true, true, O::UseTLSWhenAvailable, "2001:db8::1",
         "https://[2001:db8::1]:443/http-bind", "http://192.0.2.7:3128/http-bind"},
        {"192.0.2.1", false, false, false, true, O::UseTLSWhenAvailable, "192.0.2.1", "", ""},
        {"evil.example\r\nX-Injected: 1", true, true, true, false, O::RequireTLS, "", "", ""},
        {"host with space", false, false, false, false, O::RequireTLS, "", "", ""},
        {"[not-an-address]", false, true, false, false, O::RequireTLS, "", "", ""},
        {"2001:db8::1", false, true, false, false, O::RequireTLS, "", "", ""},
        {"", false, false, false, false, O::RequireTLS, "", "", ""},
    };
    for (const Case& c : kCases) {
        XmppManagerCfg cfg;
        cfg.srvAddr = c.srvAddr;
        cfg.TLS = c.tls;
        cfg.Tun = c.tun;
        cfg.HttpEn = c.httpEn;
        cfg.httpAddr = "proxy.example.com";
        cfg.httpPort = 3128;
        cfg.proxyUser = "u";
        cfg.proxyPassword = "p";
        const XmppConnectPlan plan =
            XmppConnectPlan::make(cfg, [](const UniStr&) { return UniStr("192.0.2.7"); });
        SCOPED_TRACE(c.srvAddr);
        ASSERT_EQ(plan.valid, c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(plan.options.useTLS, c.useTLS);
        EXPECT_EQ(plan.options.manualHostname, c.host);
        EXPECT_EQ(plan.options.boshURL, c.boshURL);
        EXPECT_EQ(plan.options.boshHTTPConnectProxyURL, c.proxyURL);
        EXPECT_EQ(plan.connectPort, c.tls ? 443 : 80);
        EXPECT_TRUE(plan.options.useStreamCompression);
        EXPECT_TRUE(plan.options.useAcks);
        EXPECT_FALSE(plan.options.allowPLAINWithoutTLS);
    }
}

// The manager refuses such an address with an error line before it opens
// any socket: through a proxy on loopback, which a good address reaches with
// its CONNECT at once, the bad one never arrives.
TEST(XmppManagerTables, UnusableServerAddressOpensNoSocket) {
    struct Case {
        const char* srvAddr;
        bool usable;
    };
    const Case kCases[] = {{"xmpp.example.com", true}, {"evil.example\r\nX-Injected: 1", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.srvAddr);
        int port = 0;
        const int proxy = loopback_test::listenLoopback(&port);
        ASSERT_GE(proxy, 0);
        LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
        XmppManagerImpl manager;
        FakeReportTarget core;
        XmppManagerCfg cfg;
        cfg.jid = "1001@localhost";
        cfg.password = "secret";
        cfg.srvAddr = c.srvAddr;
        cfg.Tun = true;
        cfg.HttpEn = true;
        cfg.httpAddr = "127.0.0.1";
        cfg.httpPort = port;
        manager.login(&core, cfg);
        pollfd entry{proxy, POLLIN, 0};
        if (c.usable) {
            ASSERT_EQ(poll(&entry, 1, 10000), 1);
            const int accepted = accept(proxy, nullptr, nullptr);
            ASSERT_GE(accepted, 0);
            std::string request;
            char chunk[512];
            pollfd peer{accepted, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && poll(&peer, 1, 5000) == 1) {
                const ssize_t got = recv(accepted, chunk, sizeof(chunk), 0);
                if (got <= 0) break;
                request.append(chunk, static_cast<size_t>(got));
            }
            EXPECT_EQ(request.rfind("CONNECT xmpp.example.com:80 HTTP/1.1\r\n", 0), 0u) << request;
            close(accepted);
        } else {
            // clientInit has returned once its result is logged; a socket
            // would have been opened within it.
            ASSERT_TRUE(test_wait::waitFor([&] { return log.has("clientInit=-1"); })) << log.text();
            EXPECT_EQ(poll(&entry, 1, 200), 0) << "the proxy was reached";
        }
        EXPECT_EQ(log.count("server address not usable", UniLogger::LEVEL_ERROR), c.usable ? 0 : 1)
            << log.text();
        manager.logout();
        manager.stop();
        close(proxy);
    }
}

// Delays within [t/2, t], t doubling from 4 s to the last retry's 1024 s,
// then none; a logout waits at most four times (2, 4, 8, 16 s bounds).
TEST(XmppManagerTables, RetryDelaysDoubleWithinTheirBounds) {
    std::mt19937 random(20240611);
    XmppManagerImpl::Options options;
    options.random = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    XmppManagerImpl manager(options);
    std::vector<int> bounds;
    std::vector<int> delays;
    std::atomic<bool> done{false};
    manager.eventLoop().post([&] {
        for (int attempt = 0; attempt < 12; ++attempt) {
            manager.setState(XmppState_LoggingIn, "test");
            manager.handleDisConnected(xmpp::ClientError{xmpp::ClientError::ConnectionError});
            bounds.push_back(manager.getRetryTimeout());
            delays.push_back(manager.lastRetryDelay());
            manager.stopLoginRetryTimer();
        }
        done = true;
    });
    ASSERT_TRUE(test_wait::waitFor([&] { return done.load(); }));
    const std::vector<int> kBounds = {4000,   8000,   16000,   32000, 64000, 128000,
                                      256000, 512000, 1024000, 2000,  4000,  8000};
    EXPECT_EQ(bounds, kBounds);
    for (size_t i = 0; i < delays.size(); ++i) {
        if (i == 9) continue;  // the tenth failure starts no timer
        const int bound = kBounds[i];
        EXPECT_GE(delays[i], bound / 2) << i;
        EXPECT_LE(delays[i], bound) << i;
    }
    manager.stop();
}

// The filter answers a proxy's challenge through core/net's authenticator and
// reads "Connection: close" in any letter case and spacing.
TEST(XmppManagerTables, ProxyFilter) {
    struct Case {
        const char* connectionField;  // null: no such field
        bool closeIn;
        bool closeOut;
    };
    const Case kCases[] = {
        {"Connection: close", false, true},
        {"connection:   CLOSE  ", false, true},
        {"CONNECTION:Close", false, true},
        {"Connection: keep-alive", true, false},
        {nullptr, true, true},
        {nullptr, false, false},
    };
    for (const Case& c : kCases) {
        XmppProxyChallenge challenge;
        challenge.setTarget("xmpp.example.com", 443);
        challenge.setCredentials("user1", "Secret1", "proxy.example.com");
        std::string response =
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"proxy\"\r\n";
        if (c.connectionField != nullptr) response += std::string(c.connectionField) + "\r\n";
        response += "Content-Length: 0\r\n\r\n";
        std::string request;
        bool close = c.closeIn;
        challenge.filter(response, request, close, nullptr);
        SCOPED_TRACE(c.connectionField ? c.connectionField : "(none)");
        EXPECT_EQ(request,
                  "CONNECT xmpp.example.com:443 HTTP/1.1\r\nHOST: xmpp.example.com:443\r\n"
                  "Proxy-Authorization: Basic dXNlcjE6U2VjcmV0MQ==\r\n\r\n");
        EXPECT_EQ(close, c.closeOut);
    }

    // A challenge whose nonce holds a bare CR: its answer would carry it into
    // the request, so it is not answered.
    {
        XmppProxyChallenge digest;
        digest.setTarget("xmpp.example.com", 443);
        digest.setCredentials("Mufasa", "Circle Of Life", "proxy.example.com");
        std::string request;
        bool close = false;
        const std::string good =
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
            "realm=\"xmpp-test\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=\"auth\", "
            "algorithm=MD5\r\nContent-Length: 0\r\n\r\n";
        digest.filter(good, request, close, nullptr);
        EXPECT_NE(request.find("username=\"Mufasa\""), std::string::npos) << request;
        // A fuzzer's finding, verbatim: a nonce that runs into a bare CR.
        const std::string injected =
            "HTTP/1.1 407 entication Requir;ed\r\nProxy-Authenticate: Digest realm=\xe3\x87\x92\x8f"
            "p-test\",nectioc nonce=\x88"
            "dcd98b710\"dcd96b7102dd2f0f0\rb0c0;3\"\x13, qop=\"auth\", algorithm=MD5\r\n"
            "Content-Length: 0\r\n\r\n";
        // A new exchange: after credentials were sent a second challenge fails anyway.
        XmppProxyChallenge fresh;
        fresh.setTarget("xmpp.example.com", 443);
        fresh.setCredentials("user1", "Secret1", "ws1");
        request.clear();
        fresh.filter(injected, request, close, nullptr);
        EXPECT_TRUE(request.empty()) << request;
        EXPECT_TRUE(fresh.cachedRequest().isEmpty());
    }

    // Not a challenge it can answer: no request, the cached one dropped.
    XmppProxyChallenge challenge;
    challenge.setTarget("xmpp.example.com", 80);
    challenge.setCredentials("user1", "Secret1", "proxy.example.com");
    std::string request = "stale";
    bool close = false;
    challenge.filter("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n", request, close,
                     nullptr);
    EXPECT_TRUE(request.empty());
    EXPECT_FALSE(close);
    EXPECT_TRUE(challenge.cachedRequest().isEmpty());
}

// NTLM through the same filter, against the scripted challenge of core/net's
// tunnel tests: the bare offer gets the negotiation (type 1), the challenge
// (type 2) the authentication (type 3), both on the kept connection.
TEST(XmppManagerTables, ProxyFilterNtlm) {
    const ntlm_test::Bytes serverChallenge{1, 2, 3, 4, 5, 6, 7, 8};
    ntlm_test::Bytes info = ntlm_test::avPair(2, ntlm_test::unicode("CORP"));
    const ntlm_test::Bytes eol = ntlm_test::avPair(0, {});
    info.insert(info.end(), eol.begin(), eol.end());
    const std::string challenge =
        ntlm_test::base64(ntlm_test::challengeMessage(serverChallenge, info)).c_str();

    XmppProxyChallenge filter;
    filter.setTarget("xmpp.example.com", 443);
    filter.setCredentials("CORP\\bob", "pw", "ws1");
    const std::string prefix =
        "CONNECT xmpp.example.com:443 HTTP/1.1\r\nHOST: xmpp.example.com:443\r\n"
        "Proxy-Authorization: NTLM ";
    std::string request;
    bool close = true;
    filter.filter(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
        "Content-Length: 0\r\n\r\n",
        request, close, nullptr);
    ASSERT_EQ(request.rfind(prefix, 0), 0u) << request;
    EXPECT_EQ(request.compare(prefix.size(), 16, "TlRMTVNTUAABAAAA"), 0) << request;  // type 1
    EXPECT_TRUE(close);  // no "Connection:" field: left as given

    request.clear();
    close = false;
    filter.filter("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
                      challenge + "\r\nContent-Length: 0\r\n\r\n",
                  request, close, nullptr);
    ASSERT_EQ(request.rfind(prefix, 0), 0u) << request;
    EXPECT_EQ(request.compare(prefix.size(), 16, "TlRMTVNTUAADAAAA"), 0) << request;  // type 3
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
    EXPECT_FALSE(close);
}

TEST(XmppManagerTables, ConversationIdOf) {
    XmppManagerImpl manager;
    XmppManagerCfg cfg;
    cfg.jid = "1001@example.com";
    // Not connected: the own JID is the configured one.
    std::vector<std::string> ids;
    std::atomic<bool> done{false};
    manager.eventLoop().post([&] {
        manager.doLogin(cfg);  // jid without a server address: no client, only the cfg kept
        for (const char* jid : {"1002@example.com/phone", "4711", "room7", "bob@other.org"}) {
            ids.push_back(manager.conversationIdOf(xmpp::JID(jid)).c_str());
        }
        done = true;
    });
    ASSERT_TRUE(test_wait::waitFor([&] { return done.load(); }));
    EXPECT_EQ(ids[0], "1002@example.com");
    EXPECT_EQ(ids[1], "4711@example.com");
    EXPECT_EQ(ids[2], "room7@conference.example.com");
    EXPECT_EQ(ids[3], "bob@other.org");
    manager.stop();
}

}  // namespace
