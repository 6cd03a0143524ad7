// The REGISTER of a local registration client and what its 2xx and 3xx do:
// the request as built, the expiry and refresh rules, and the manager's
// reports to the endpoint.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "sip/registration/SIPRegisterRequest.h"
#include "sip/registration/SIPRegistrationExpiry.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

using sip_manager_test::FakeRegClient;
using sip_manager_test::ManagerFixture;
using sip_test::FakeOwner;
using sip_test::parseMessage;
using sip_test::str;
using Client = SIPRegistrationClient;

constexpr const char* kMethods = "INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH";

UniLogger* logger() {
    return UniLogger::getLogger("sip.test.register");
}

// The value of the first header line of that name ("" when absent).
std::string headerValue(const std::string& text, const std::string& name) {
    const size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 4;
    return text.substr(start, text.find("\r\n", start) - start);
}

std::string requestLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

struct Built {
    std::string text;
    std::string callId;
    std::string fromTag;
    std::string branch;
};

Built build(const SIPRegisterRequest::Settings& settings, FakeRegClient* client,
            bool unregister = false) {
    FakeOwner owner;
    UniRef<SIPRequest> request = UniRef<SIPRequest>::adopt(
        SIPRegisterRequest::build(&owner, logger(), settings, client, unregister));
    return {str(request->toString(false)), str(request->getCallId()), str(request->getFromTag()),
            str(request->getViaBranch())};
}

SIPRegisterRequest::Settings settingsFor(bool udp, bool tcp, bool tls, bool registrarOverTls,
                                         int registrarPort = 0) {
    SIPRegisterRequest::Settings settings;
    settings.useUDP = udp;
    settings.useTCP = tcp;
    settings.useTLS = tls;
    // TLS on and either the only transport or the registrar-over-TLS setting.
    settings.registrarUsesTLS = tls && (registrarOverTls || (!udp && !tcp));
    settings.registrarPort = registrarPort;
    settings.aliasUser = "alice";
    settings.methods = kMethods;
    return settings;
}

TEST(SIPRegisterRequest, SchemesPortsAndTransportsFollowTheSettings) {
    struct Row {
        const char* label;
        SIPRegisterRequest::Settings settings;
        bool proxyReplace;
        const char* requestLine;
        const char* to;
        const char* contact;
    };
    const std::string methods = std::string(";methods=\"") + kMethods + "\"";
    const Row rows[] = {
        {"all transports", settingsFor(true, true, true, false), false,
         "REGISTER sip:example.com SIP/2.0", "\"alice\" <sip:alice@example.com>",
         "\"alice\" <sip:alice@10.0.0.1:5060>"},
        {"only UDP", settingsFor(true, false, false, false), false,
         "REGISTER sip:example.com SIP/2.0", "\"alice\" <sip:alice@example.com>",
         "\"alice\" <sip:alice@10.0.0.1:5060;transport=udp>"},
        {"only TCP", settingsFor(false, true, false, false), false,
         "REGISTER sip:example.com SIP/2.0", "\"alice\" <sip:alice@example.com>",
         "\"alice\" <sip:alice@10.0.0.1:5060;transport=tcp>"},
        {"only TLS", settingsFor(false, false, true, false), false,
         "REGISTER sips:example.com SIP/2.0", "\"alice\" <sips:alice@example.com>",
         "\"alice\" <sips:alice@10.0.0.1:5061;transport=tcp>"},
        {"registrar over TLS, proxy replace", settingsFor(true, true, true, true), true,
         "REGISTER sip:example.com;transport=tls SIP/2.0", "\"alice\" <sip:alice@example.com>",
         "\"alice\" <sip:alice@10.0.0.1:5061;transport=tls>"},
        {"TLS registrar port 5061 is the default", settingsFor(true, true, true, true, 5061), false,
         "REGISTER sips:example.com SIP/2.0", "\"alice\" <sips:alice@example.com>",
         "\"alice\" <sips:alice@10.0.0.1:5061>"},
        {"TLS registrar port 5062 is written", settingsFor(true, true, true, true, 5062), false,
         "REGISTER sips:example.com:5062 SIP/2.0", "\"alice\" <sips:alice@example.com>",
         "\"alice\" <sips:alice@10.0.0.1:5061>"},
        {"UDP registrar port 5061 is written", settingsFor(true, false, false, false, 5061), false,
         "REGISTER sip:example.com:5061 SIP/2.0", "\"alice\" <sip:alice@example.com>",
         "\"alice\" <sip:alice@10.0.0.1:5060;transport=udp>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto client = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "example.com"));
        client->proxyReplace = row.proxyReplace;
        const Built built = build(row.settings, client.get());
        EXPECT_EQ(requestLine(built.text), row.requestLine);
        EXPECT_EQ(headerValue(built.text, "To"), row.to);
        std::string contact = row.contact + methods;
        if (row.proxyReplace) contact += ";proxy=replace";
        EXPECT_EQ(headerValue(built.text, "Contact"), contact);
        const std::string from = headerValue(built.text, "From");
        EXPECT_NE(from.find(std::string(row.to).substr(8) + ";tag=QB"), std::string::npos) << from;
        EXPECT_EQ(headerValue(built.text, "Expires"), "");
        EXPECT_EQ(headerValue(built.text, "CSeq"), "1 REGISTER");
    }
}

TEST(SIPRegisterRequest, UnregistrationAndServiceHeaders) {
    auto client = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "example.com"));
    SIPRegisterRequest::Settings settings = settingsFor(true, true, true, false);
    settings.serviceToken = "token-1";
    settings.redirected = true;
    const Built built = build(settings, client.get(), true);
    EXPECT_EQ(headerValue(built.text, "Expires"), "0");
    EXPECT_EQ(headerValue(built.text, "Contact"), "\"alice\" <sip:alice@10.0.0.1:5060>");
    EXPECT_EQ(headerValue(built.text, "X-Quenbit-TCS-Token"), "token-1");
    EXPECT_NE(built.text.find("\r\nX-Quenbit-TCS-Redirected: \r\n"), std::string::npos)
        << built.text;

    const Built plain = build(settingsFor(true, true, true, false), client.get());
    EXPECT_EQ(plain.text.find("X-Quenbit-TCS"), std::string::npos);
}

TEST(SIPRegisterRequest, OneClientKeepsItsCallIdAndCountsItsCSeq) {
    auto client = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "example.com"));
    const Built first = build(settingsFor(true, true, true, false), client.get());
    const Built second = build(settingsFor(true, true, true, false), client.get(), true);
    EXPECT_EQ(str(client->getCallId()), first.callId);
    EXPECT_EQ(second.callId, first.callId);
    EXPECT_EQ(headerValue(first.text, "CSeq"), "1 REGISTER");
    EXPECT_EQ(headerValue(second.text, "CSeq"), "2 REGISTER");
    EXPECT_NE(second.fromTag, first.fromTag);
    EXPECT_NE(second.branch, first.branch);
    EXPECT_EQ(client->cseq, 3);
}

// --- expiry -----------------------------------------------------------------------------------

std::string okResponse(const std::vector<std::string>& lines) {
    std::string text =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\n"
        "From: <sip:alice@127.0.0.1>;tag=a\r\nTo: <sip:alice@127.0.0.1>;tag=b\r\n"
        "Call-ID: reg\r\nCSeq: 1 REGISTER\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

TEST(SIPRegistrationExpiry, ContactParameterThenExpiresFieldThenAnHour) {
    struct Row {
        const char* label;
        std::vector<std::string> lines;
        int seconds;
        int refresh;  // with the margin 5
    };
    const Row rows[] = {
        {"contact expires", {"Contact: <sip:alice@10.0.0.1>;expires=600", "Expires: 30"}, 600, 595},
        {"only the first contact counts",
         {"Contact: <sip:other@10.0.0.2>;expires=60", "Contact: <sip:alice@10.0.0.1>;expires=900"},
         60,
         55},
        {"zero parameter, field",
         {"Contact: <sip:alice@10.0.0.1>;expires=0", "Expires: 1800"},
         1800,
         1795},
        {"no parameter, field", {"Contact: <sip:alice@10.0.0.1>", "Expires: 120"}, 120, 115},
        {"nothing at all", {}, 3600, 3595},
        {"five seconds", {"Contact: <sip:alice@10.0.0.1>;expires=5"}, 5, 4},
        {"one second", {"Expires: 1"}, 1, 1},
        {"zero field", {"Expires: 0"}, 0, 0},
        {"absurd number is held", {"Expires: 99999999999999"}, INT32_MAX, INT32_MAX - 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        UniRef<SIPMessage> response = parseMessage(okResponse(row.lines));
        const int seconds = SIPRegistrationExpiry::fromResponse(response.get(), logger());
        EXPECT_EQ(seconds, row.seconds);
        if (seconds > 0) {
            EXPECT_EQ(SIPRegistrationExpiry::refreshSeconds(seconds, 5), row.refresh);
        }
    }
}

TEST(SIPRegistrationExpiry, RefreshIsNeverLaterThanTheExpiry) {
    EXPECT_EQ(SIPRegistrationExpiry::refreshSeconds(600, 30), 570);
    EXPECT_EQ(SIPRegistrationExpiry::refreshSeconds(20, 30), 15);
    // A negative margin would refresh after the registration ran out.
    EXPECT_EQ(SIPRegistrationExpiry::refreshSeconds(600, -10), 595);
    EXPECT_EQ(SIPRegistrationExpiry::refreshSeconds(600, INT32_MIN), 595);
}

// --- the manager's reports ---------------------------------------------------------------------

class SIPRegistration : public ::testing::Test {
protected:
    SIPRegistration() {
        client_ = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "127.0.0.1"));
        fixture_.endpoint.regClients.push_back(client_);
    }

    UniRef<SIPMessage> response(int status, const std::vector<std::string>& lines) {
        std::string text = okResponse(lines);
        text.replace(
            0, text.find("\r\n"),
            "SIP/2.0 " + std::to_string(status) + " " + SIPResponse::reasonPhraseFor(status));
        return parseMessage(text, fixture_.manager);
    }

    ManagerFixture fixture_;
    UniRef<FakeRegClient> client_;
};

TEST_F(SIPRegistration, SuccessStartsTheRefreshAndReportsRegistered) {
    fixture_.endpoint.config.registrationMargin = 30;
    client_->state = Client::STATE_REGISTERING;
    fixture_.manager->onRegistrationSuccessful(
        response(200, {"Contact: <sip:alice@127.0.0.1>;expires=600"}).get());
    EXPECT_EQ(client_->refreshStops, 1);
    EXPECT_EQ(client_->refreshSeconds, (std::vector<int>{570}));
    EXPECT_EQ(fixture_.endpoint.statuses,
              (std::vector<std::pair<int, std::string>>{{Client::STATE_REGISTERED, ""}}));
}

TEST_F(SIPRegistration, SuccessWithoutLifetimeOrOfAnUnregistrationEndsIt) {
    client_->state = Client::STATE_REGISTERING;
    fixture_.manager->onRegistrationSuccessful(response(200, {"Expires: 0"}).get());
    EXPECT_TRUE(client_->refreshSeconds.empty());
    ASSERT_EQ(fixture_.endpoint.regClients.size(), 1u)
        << "an expired registration keeps its client";

    client_->state = Client::STATE_UNREGISTERING;
    fixture_.manager->onRegistrationSuccessful(response(200, {"Expires: 3600"}).get());
    EXPECT_TRUE(client_->refreshSeconds.empty());
    EXPECT_TRUE(fixture_.endpoint.regClients.empty());
    EXPECT_EQ(fixture_.endpoint.statuses,
              (std::vector<std::pair<int, std::string>>{{Client::STATE_UNREGISTERED, ""},
                                                        {Client::STATE_UNREGISTERED, ""}}));

    // A response for a client that is gone is only logged.
    fixture_.manager->onRegistrationSuccessful(response(200, {"Expires: 60"}).get());
    EXPECT_EQ(fixture_.endpoint.statuses.size(), 2u);
}

TEST_F(SIPRegistration, RedirectReportsAndTellsTheListenerOnlyValidTargets) {
    struct Row {
        const char* label;
        int status;
        const char* contact;
        std::vector<std::pair<std::string, int>> redirects;
    };
    const Row rows[] = {
        {"302 with port", 302, "Contact: <sip:10.0.0.9:5070>", {{"10.0.0.9", 5070}}},
        {"301 without port",
         301,
         "Contact: <sip:registrar.example.com>",
         {{"registrar.example.com", 5060}}},
        {"302 sips",
         302,
         "Contact: <sips:registrar.example.com>",
         {{"registrar.example.com", 5061}}},
        {"302 to a telephone number", 302, "Contact: <tel:+4930123>", {}},
        {"305 use proxy", 305, "Contact: <sip:proxy.example.com>", {}},
        {"302 without contact", 302, "Subject: none", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fixture_.endpoint.statuses.clear();
        fixture_.endpoint.redirects.clear();
        fixture_.manager->onRegistrationRedirect(response(row.status, {row.contact}).get());
        ASSERT_EQ(fixture_.endpoint.statuses.size(), 1u);
        EXPECT_EQ(fixture_.endpoint.statuses[0].first, Client::STATE_UNREGISTERED);
        EXPECT_EQ(fixture_.endpoint.statuses[0].second,
                  std::string(SIPResponse::reasonPhraseFor(row.status)) +
                      " [Code: " + std::to_string(row.status) + "]");
        EXPECT_EQ(fixture_.endpoint.redirects, row.redirects);
    }
}

TEST_F(SIPRegistration, BusyClientIsRefusedAndFailedConnectIsReported) {
    client_->state = Client::STATE_REGISTERING;
    EXPECT_FALSE(fixture_.manager->registerWithRegistrar(client_.get(), false));
    EXPECT_TRUE(fixture_.endpoint.statuses.empty());

    // TCP only, to a loopback port where nothing listens.
    fixture_.endpoint.config.useUDP = false;
    fixture_.endpoint.config.useTLS = false;
    fixture_.endpoint.config.bindAddress.setFromIPString("127.0.0.1");
    fixture_.endpoint.config.registrarPort = loopback_test::freeLoopbackPort();
    // The transports are read when the manager is made.
    fixture_.manager->shutdown();
    delete fixture_.manager;
    fixture_.manager = new SIPManager(&fixture_.endpoint);
    fixture_.endpoint.attach(fixture_.manager);
    client_->state = Client::STATE_UNREGISTERED;
    EXPECT_FALSE(fixture_.manager->registerWithRegistrar(client_.get(), false));
    EXPECT_EQ(fixture_.endpoint.statuses,
              (std::vector<std::pair<int, std::string>>{
                  {Client::STATE_REGISTERING, ""},
                  {Client::STATE_UNREGISTERED, "#TCP_CONNECT_FAILURE# [Code: -100]"}}));
    EXPECT_EQ(fixture_.endpoint.regClients.size(), 1u) << "the client stays listed";
}

}  // namespace
