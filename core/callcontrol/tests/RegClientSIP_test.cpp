// The SIP registration clients: the local client's account, endpoint id,
// counters and security context, its registration cycle through the SIP
// endpoint against a real registrar (kamailio), and the remote client's
// authentication and connection keeping.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "callcontrol/sip/SIPAuthServer.h"
#include "callcontrol/sip/TlcGatekeeperRegistrationRequestSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"
#include "callcontrol/sip/TlcRegClientRemoteSIP.h"
#include "net/auth/HttpProxyAuth.h"
#include "sip/api/SIPMessageListener.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/message/SIPRequest.h"
#include "support/SipEndpointSupport.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace sip_endpoint_test;

// Copies the characters into a std::string of its own, so the result stays valid after a temporary
// UniStr, such as the one getUsername() returns, is gone.
std::string str(const UniStr& text) {
    return text.c_str();
}

// ---- The local client ----------------------------------------------------------------

TEST(RegClientLocalSIP, SetAccountSplitsAtTheFirstAtSign) {
    // One account text and the user and domain expected after it is set on a client whose domain
    // was registrar.example.
    struct Case {
        const char* account;
        const char* user;
        const char* domain;
    };
    // The first row has no at sign, so the whole text is the user and the domain set before stays.
    // In the third, only the first at sign splits, which leaves corp@example as the domain. In the
    // last, the user is empty but the domain is still replaced.
    const Case cases[] = {
        {"alice", "alice", "registrar.example"},
        {"alice@corp.example", "alice", "corp.example"},
        {"alice@corp@example", "alice", "corp@example"},
        {"@corp.example", "", "corp.example"},
    };
    for (const Case& row : cases) {
        UniRef<TlcRegClientLocalSIP> client =
            UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(nullptr));
        // The domain goes in before the account: the row without an at sign then shows it being
        // kept, and the others show it being replaced by the part after the sign.
        client->setDomain(UniStr("registrar.example"));
        client->setAccount(UniStr(row.account));
        EXPECT_EQ(str(client->getUsername()), row.user) << row.account;
        EXPECT_EQ(str(client->getDomain()), row.domain) << row.account;
        EXPECT_EQ(str(client->getUser()), row.user) << row.account;
    }
}

// Two clients are made so that their epids can be compared; the counters and the printed text are
// checked on the first one alone.
TEST(RegClientLocalSIP, NewClientEpidSequenceAndText) {
    UniRef<TlcRegClientLocalSIP> first =
        UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(nullptr));
    UniRef<TlcRegClientLocalSIP> second =
        UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(nullptr));
    first->setDomain(UniStr("example.com"));
    first->setAccount(UniStr("alice"));
    // The epid has a pointer's form but is random: it tells nothing of the process.
    EXPECT_TRUE(std::regex_match(str(first->getEpid()), std::regex("0x[0-9a-f]{12}")))
        << str(first->getEpid());
    // Twelve random hex digits make a chance match between two clients negligible, so equal values
    // here would mean that the epid is not drawn per client.
    EXPECT_NE(str(first->getEpid()), str(second->getEpid()));
    // Peeking shows the number that the next take will hand out and uses none up: the peek gives
    // 1, the first take still gives 1 and the second gives 2.
    EXPECT_EQ(first->peekNextCSeq(), 1);
    EXPECT_EQ(first->takeNextCSeq(), 1);
    EXPECT_EQ(first->takeNextCSeq(), 2);
    // This counter moves before it answers, unlike the CSeq: it reads 0 on a new client, and the
    // first call for the next version gives 1.
    EXPECT_EQ(first->getPublicationVersion(), 0);
    EXPECT_EQ(first->nextPublicationVersion(), 1);
    EXPECT_FALSE(first->isProxyReplace());
    first->setProxyReplace(true);
    EXPECT_TRUE(first->isProxyReplace());
    // The qualified call runs the base class's toString(), so the expected text is that prefix
    // plus the local client's own fields, and the base format is not spelled out here.
    EXPECT_EQ(str(first->toString()),
              str(first->TlcRegClient::toString()) +
                  ", username: alice, domain: example.com, epid: " + str(first->getEpid()));
}

// Without a security context the getters answer with empty text, 0 or false instead of failing,
// whatever was set on the client before.
TEST(RegClientLocalSIP, SecurityContextOperationsBeforeCreation) {
    UniRef<TlcRegClientLocalSIP> client =
        UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(nullptr));
    // These three calls come first to show that handing over data does not create a context:
    // getOpaque() and getGssapiData() still give empty text below.
    client->setGssapiData(UniStr("TlRMTVNTUAAB"));
    client->setOpaque(UniStr("3A0B"));
    client->setContextFlag(true);
    EXPECT_FALSE(client->hasSecurityContext());
    EXPECT_FALSE(client->step());
    EXPECT_FALSE(client->hasGssapiDataToSend());
    EXPECT_EQ(client->getCnum(), 0);
    // The message number does not advance without a context, so asking for the next one gives 0
    // just as reading the current one does.
    EXPECT_EQ(client->nextCnum(), 0);
    // The braced list is filled before the first check runs; signature() belongs in it because
    // signing any text without a context yields an empty signature.
    for (const UniStr& text : {client->getOpaque(), client->getRealm(), client->getTargetName(),
                               client->getGssapiData(), client->signature(UniStr("text"))}) {
        EXPECT_TRUE(text.isEmpty()) << text.c_str();
    }
    // An unknown scheme creates nothing.
    EXPECT_FALSE(client->createSecurityContext(UniStr("Digest"), UniStr("r"), UniStr(), UniStr("t"),
                                               UniStr("u"), UniStr("d"), UniStr("p")));
    EXPECT_FALSE(client->hasSecurityContext());
}

// ---- The registration cycle against kamailio -----------------------------------------------

constexpr const char* kPassword = "s3cret-pw";
// An upper limit and not a fixed delay: a wait ends as soon as its condition holds.
constexpr int kRegisterWaitMs = 15000;

// Runs a registrar process and an endpoint for a test. SetUp only checks that kamailio is there,
// so a test must call start() itself before it uses waitForState() or logs(), which follow the
// pointers that start() fills.
class RegClientSIPKamailio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    }

    // kamailio granting `expires`, an endpoint registering there with the
    // refresh margin, and its local client for alice.
    void start(int expires, int margin) {
        // The registrar listens on a port picked for this run, and the same number goes into the
        // endpoint's registrarPort below; the endpoint gets a port of its own.
        KamailioServer::Settings settings;
        settings.port = freeSignalingPort();
        settings.expires = expires;
        // The user, domain and password here must agree with the endpoint's credentials and the
        // client's account below, or the registrar would refuse the Digest answer.
        settings.users = {{"alice", "127.0.0.1", kPassword}};
        kamailio_ = std::make_unique<KamailioServer>(settings);
        // The registrar has to run before the endpoint is made. A failed ASSERT leaves only this
        // function, which is why callers look at HasFatalFailure() next.
        ASSERT_TRUE(kamailio_->start()) << kamailio_->log();

        TlcEpConfig config = loopbackConfig(freeSignalingPort());
        config.useRegistrar = true;
        config.setRegistrarHost("127.0.0.1");
        config.registrarPort = settings.port;
        config.setSipAlias("alice");
        config.setAuthUsername("alice");
        config.setAuthPassword(kPassword);
        config.registrationRefreshMargin = margin;
        endpoint_ = std::make_unique<StartedEndpoint>(config);
        ASSERT_EQ(endpoint_->initResult, 0);

        client_ =
            UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(endpoint_->endpoint));
        client_->setDomain(UniStr("127.0.0.1"));
        client_->setAccount(UniStr("alice"));
    }
    // One test calls this between its rows and gtest calls it again at the end, so each step must
    // also work on members that are already empty. The registrar goes last, after the endpoint
    // that talks to it.
    void TearDown() override {
        endpoint_.reset();
        client_ = UniRef<TlcRegClientLocalSIP>();
        kamailio_.reset();
    }

    // Searches all reports the listener has gathered and not just the newest, so a state that was
    // passed through quickly still counts. For the same reason a state reported earlier on this
    // endpoint satisfies the wait at once.
    bool waitForState(int state) {
        return test_wait::waitFor(
            [&] {
                for (const auto& report : endpoint_->listener.reportsNow()) {
                    if (report.first == state) return true;
                }
                return false;
            },
            kRegisterWaitMs);
    }
    // Joins the captured client log and the registrar's log for failure messages, since either
    // side may explain why a state was not reached.
    std::string logs() { return log_.text() + "\n--- kamailio ---\n" + kamailio_->log(); }

    // Declared first, so it is built before the endpoint and destroyed after it and catches lines
    // from both ends of its life. TearDown() does not clear it: lines of earlier rows stay.
    LogCapture log_{
        {TlcEndpointSIP::kLoggerName, "libquenbitsip.SIPManager", "libquenbittlc.TlcEndpoint"},
        UniLogger::LEVEL_INFO};
    std::unique_ptr<KamailioServer> kamailio_;
    std::unique_ptr<StartedEndpoint> endpoint_;
    UniRef<TlcRegClientLocalSIP> client_;
};

// Register, the refresh timer R from the granted time E and the margin M,
// unregister: R = E - M when M < E, else E - 5; not above 0: E - 1; below 1: E.
TEST_F(RegClientSIPKamailio, RegisterRefreshTimerAndUnregister) {
    // The granted time, the margin and the refresh period expected from them, all in seconds.
    struct Case {
        int expires;
        int margin;
        int refresh;
    };
    // Each row takes one branch: 60 - 5 = 55; 30 - 0 = 30, so a margin of 0 uses the full time;
    // for 4 and 5 the margin is not below the grant, 4 - 5 = -1 is not above 0, and 4 - 1 = 3 is
    // used.
    const Case cases[] = {{60, 5, 55}, {30, 0, 30}, {4, 5, 3}};
    for (const Case& row : cases) {
        SCOPED_TRACE("E=" + std::to_string(row.expires) + " M=" + std::to_string(row.margin));
        start(row.expires, row.margin);
        // An ASSERT inside start() returns from start() only; without this check the row would go
        // on with an endpoint that may not exist.
        if (HasFatalFailure()) return;
        endpoint_->endpoint->gkRegister(client_.get());
        ASSERT_TRUE(waitForState(TlcRegClient::REGISTERED)) << logs();
        EXPECT_EQ(client_->getState(), TlcRegClient::REGISTERED);
        // The timer period is in milliseconds and the table in seconds: the first row expects 55 *
        // 1000 = 55000.
        EXPECT_EQ(client_->getTimerPeriodMs(), row.refresh * 1000);
        EXPECT_TRUE(client_->isTimerRunning());
        EXPECT_EQ(endpoint_->endpoint->getRegClientCount(), 1);
        // Asks the registrar itself for its table of registered users, so the check does not rest
        // on the client's own view alone.
        EXPECT_NE(kamailio_->control("ul.dump").find("alice"), std::string::npos);
        EXPECT_TRUE(
            log_.has("The registration will last " + std::to_string(row.expires) + " seconds."));

        endpoint_->endpoint->gkUnregister(client_.get());
        ASSERT_TRUE(waitForState(TlcRegClient::UNREGISTERED)) << logs();
        // The count is polled and not read once, so the test does not depend on the client being
        // taken off the endpoint's list before the state is reported.
        EXPECT_TRUE(test_wait::waitFor(
            [&] { return endpoint_->endpoint->getRegClientCount() == 0; }, kRegisterWaitMs));
        EXPECT_EQ(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos);
        // Each row needs a new endpoint: on the old one the listener would still hold the
        // REGISTERED report of the row before, and waitForState() would return before anything
        // happened.
        TearDown();
    }
}

// A granted time of 2 s refreshes after 1 s: the timer queues a new REGISTER.
TEST_F(RegClientSIPKamailio, TimerRefreshesTheRegistration) {
    // With E = 2 and M = 5 the margin is not below the grant, 2 - 5 = -3 is not above 0, so the
    // period is 2 - 1 = 1 s, short enough to watch a real refresh.
    start(2, 5);
    if (HasFatalFailure()) return;
    endpoint_->endpoint->gkRegister(client_.get());
    ASSERT_TRUE(waitForState(TlcRegClient::REGISTERED)) << logs();
    EXPECT_EQ(client_->getTimerPeriodMs(), 1000);
    // Peeking does not change the counter, so a later rise can only come from the client taking a
    // number for another REGISTER.
    const int sequence = client_->peekNextCSeq();
    EXPECT_TRUE(test_wait::waitFor([&] { return client_->peekNextCSeq() > sequence; }, 5000))
        << logs();
    EXPECT_TRUE(log_.has("Registration timer expired for") && log_.has("alice@127.0.0.1"))
        << logs();
    // One REGISTERED report belongs to the first registration; the second proves that the refresh
    // was also granted and not merely sent. More may follow, as the timer keeps refreshing, hence
    // at least two.
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            int registered = 0;
            for (const auto& report : endpoint_->listener.reportsNow()) {
                registered += report.first == TlcRegClient::REGISTERED ? 1 : 0;
            }
            return registered >= 2;
        },
        kRegisterWaitMs))
        << logs();
}

// The REGISTERs the endpoint's manager sends, as written to the registrar.
class SentRegisters : public SIPMessageListener {
public:
    // Keeps what the manager sent and drops what it received. Searching backwards from position 0
    // can match only at the very start, so a response that names REGISTER in its CSeq line is not
    // taken.
    void onSIPMessage(const SIPTracedMessage& traced) override {
        if (traced.direction != SIPTracedMessage::Direction::SENT) return;
        if (traced.text.rfind("REGISTER ", 0) != 0) return;
        // Sending may go on in another thread while the test reads, so both the append and the
        // copy in texts() hold the lock.
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.emplace_back(traced.text);
    }
    // Returns a copy made under the lock, so the caller can walk through it while further messages
    // are being added.
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return texts_;
    }

private:
    // Mutable because texts() is const and still has to lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// The carrier server's token and the redirected mark go into every REGISTER
// while they are set, the unregistration's too, and into none once cleared.
TEST_F(RegClientSIPKamailio, TokenAndRedirectMarkGoIntoEveryRegisterWhileSet) {
    start(60, 5);
    if (HasFatalFailure()) return;
    SentRegisters sent;
    endpoint_->endpoint->setSipMessageListener(&sent);
    // Both are set before the registration starts, so that its very first REGISTER, the one
    // without credentials, already has to carry them.
    endpoint_->endpoint->setToken(UniStr("tcs-token-1"));
    endpoint_->endpoint->setKeepRegistrar(true);
    EXPECT_EQ(std::string(endpoint_->endpoint->getToken().c_str()), "tcs-token-1");
    EXPECT_TRUE(endpoint_->endpoint->getKeepRegistrar());
    endpoint_->endpoint->gkRegister(client_.get());
    ASSERT_TRUE(waitForState(TlcRegClient::REGISTERED)) << logs();
    // This snapshot also marks the boundary used below: the messages after its length were sent
    // once the token and the mark had been cleared.
    const std::vector<std::string> marked = sent.texts();
    // The first REGISTER is challenged, the second carries the Digest answer.
    ASSERT_GE(marked.size(), 2u);
    // The leading and trailing line breaks in the searched text make sure that a whole header line
    // matches. The redirected mark is a header with an empty value, so its presence alone is the
    // signal.
    for (const std::string& text : marked) {
        EXPECT_NE(text.find("\r\nX-Quenbit-TCS-Token: tcs-token-1\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nX-Quenbit-TCS-Redirected: \r\n"), std::string::npos) << text;
    }

    // Cleared before the unregistration is asked for, so its REGISTERs have to be built without
    // either header.
    endpoint_->endpoint->setToken(UniStr());
    endpoint_->endpoint->setKeepRegistrar(false);
    endpoint_->endpoint->gkUnregister(client_.get());
    ASSERT_TRUE(waitForState(TlcRegClient::UNREGISTERED)) << logs();
    const std::vector<std::string> all = sent.texts();
    // Without at least one further REGISTER the loop below would check nothing and the test would
    // pass for the wrong reason.
    ASSERT_GT(all.size(), marked.size());
    for (size_t i = marked.size(); i < all.size(); ++i) {
        // The part common to both header names is searched for, so one check covers the two of
        // them.
        EXPECT_EQ(all[i].find("X-Quenbit-TCS-"), std::string::npos) << all[i];
    }
    // The listener is a local of this test while the endpoint lives until TearDown(), so it is
    // taken off before it goes out of scope.
    endpoint_->endpoint->setSipMessageListener(nullptr);
}

// ---- The registrar's Digest check -----------------------------------------------------------

// A REGISTER to sip:127.0.0.1 carrying the Authorization line (none when empty).
UniRef<SIPRequest> registerWith(const std::string& authorization) {
    UniRef<SIPRequest> request =
        UniRef<SIPRequest>::adopt(new SIPRequest(nullptr, 1024, URI("sip:127.0.0.1", "sip")));
    std::string text =
        "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-d\r\n"
        "From: <sip:bob@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: digest-1\r\n"
        "CSeq: 1 REGISTER\r\n";
    // With an empty argument the header line is left out altogether, which is a request without
    // credentials and not one with an empty Authorization.
    if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
    text += "Content-Length: 0\r\n\r\n";
    request->parse(UniStr(text.c_str()));
    return request;
}

// Each row's response is computed correctly from that row's own values, so a refusal comes from
// the one value the row changes and not from a broken hash.
TEST(SIPAuthServer, ChecksDigestCredentials) {
    ManualClock clock;
    // The nonce is made at 1000 and each row sets the clock to 1000 plus its delay, so the delay
    // is exactly the age of the nonce at the check.
    clock.set(1000);
    UniRef<SIPAuthServerConfig> config =
        UniRef<SIPAuthServerConfig>::adopt(new SIPAuthServerConfig(UniStr("reg.example"), 10));
    SIPAuthServer server(config.get(), &clock);
    const std::string nonce = str(server.makeNonce());

    // User, realm, nonce and uri go both into the header and into the hash. An empty qop means
    // that the parameter is left out, and stale tells whether the new challenge must say so.
    struct Case {
        const char* label;
        std::string user;
        std::string realm;
        std::string nonce;
        std::string uri;
        const char* qop;
        const char* password;
        uint32_t laterMs;  // clock moved before the check
        int status;
        bool stale;
    };
    // A nonce that this server did not hand out. The response is computed over it all the same, so
    // only its origin can make the check fail.
    const std::string forged = "00000001" + std::string(32, 'a');
    // A failed proof, a foreign or old nonce, another uri or a missing qop gives 401 and a new
    // challenge. A user or realm other than the expected one gives 403 and no challenge.
    const Case cases[] = {
        {"right", "bob", "reg.example", nonce, "sip:127.0.0.1", "auth", "pw", 0, 200, false},
        {"wrong password", "bob", "reg.example", nonce, "sip:127.0.0.1", "auth", "nope", 0, 401,
         false},
        {"nonce not ours", "bob", "reg.example", forged, "sip:127.0.0.1", "auth", "pw", 0, 401,
         false},
        {"other Request-URI", "bob", "reg.example", nonce, "sip:10.0.0.1", "auth", "pw", 0, 401,
         false},
        {"without qop", "bob", "reg.example", nonce, "sip:127.0.0.1", "", "pw", 0, 401, false},
        {"other user", "eve", "reg.example", nonce, "sip:127.0.0.1", "auth", "pw", 0, 403, false},
        {"other realm", "bob", "elsewhere", nonce, "sip:127.0.0.1", "auth", "pw", 0, 403, false},
        {"nonce too old", "bob", "reg.example", nonce, "sip:127.0.0.1", "auth", "pw",
         SIPAuthServer::kNonceLifetimeMs + 1, 401, true},
    };
    uint32_t count = 0;
    for (const Case& row : cases) {
        // Sets an absolute time, so the delays of the rows do not add up.
        clock.set(1000 + row.laterMs);
        char nc[9];
        // The rows share one nonce, so the count rises with each of them (00000001, 00000002 and
        // so on) and no row looks like a repeat of an earlier request. Eight hex digits and the
        // terminator fill the nine bytes.
        std::snprintf(nc, sizeof nc, "%08x", ++count);
        const UniStr response = computeDigestResponse(
            UniStr(row.user.c_str()), UniStr(row.realm.c_str()), UniStr(row.password),
            UniStr("REGISTER"), UniStr(row.uri.c_str()), UniStr(row.nonce.c_str()), UniStr(nc),
            UniStr("cn"), UniStr(row.qop));
        std::string authorization = "Digest username=\"" + row.user + "\", realm=\"" + row.realm +
                                    "\", nonce=\"" + row.nonce + "\", uri=\"" + row.uri +
                                    "\", response=\"" + str(response) +
                                    "\", cnonce=\"cn\", nc=" + nc;
        if (*row.qop != '\0') authorization += std::string(", qop=") + row.qop;
        std::vector<UniRef<UniHeaderField>> challenge;
        UniRef<SIPRequest> request = registerWith(authorization);
        EXPECT_EQ(server.check(request.get(), UniStr("bob"), UniStr("pw"), challenge), row.status)
            << row.label;
        EXPECT_EQ(challenge.size(), row.status == 401 ? 1u : 0u) << row.label;
        // Only the 401 rows get here. The aged nonce is the one case that must be marked stale,
        // which tells a peer to try again with the new nonce and the same password.
        if (!challenge.empty()) {
            const std::string text = str(challenge[0]->getValue());
            EXPECT_EQ(text.find("stale=true") != std::string::npos, row.stale) << row.label << text;
            EXPECT_NE(text.find("realm=\"reg.example\""), std::string::npos) << text;
        }
    }
    // No credentials at all: a challenge with a fresh nonce of ours.
    std::vector<UniRef<UniHeaderField>> challenge;
    // The temporary request lives until the end of the full expression, so the raw pointer is
    // valid for the whole check.
    EXPECT_EQ(server.check(registerWith("").get(), UniStr("bob"), UniStr("pw"), challenge), 401);
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(challenge[0]->getType(), SIPHeaderField::KIND_WWW_AUTHENTICATE);
}

// ---- The remote client ---------------------------------------------------------------------

UniRef<SIPRequest> registerMessage(int connectionId) {
    UniRef<SIPRequest> request =
        UniRef<SIPRequest>::adopt(new SIPRequest(nullptr, 1024, URI("sip:127.0.0.1", "sip")));
    // The getters of the remote client are compared with these lines further down: the Contact
    // gives the binding and the 60 seconds, the Call-ID the device id and the User-Agent the
    // product id.
    request->parse(
        UniStr("REGISTER sip:127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-remote\r\n"
               "From: <sip:bob@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1;transport=tcp>\r\n"
               "Call-ID: remote-1\r\nCSeq: 1 REGISTER\r\n"
               "Contact: <sip:bob@127.0.0.1:5999;transport=tcp>;expires=60\r\n"
               "User-Agent: Peer/2\r\nContent-Length: 0\r\n\r\n"));
    // The connection id is not part of the message text, so it is set on the parsed request
    // separately.
    request->setConnectionId(connectionId);
    return request;
}

TEST(RegClientRemoteSIP, AnswersFromItsRequestAndAuthenticatesWithoutAnAuthenticator) {
    StartedEndpoint endpoint(loopbackConfig(freeSignalingPort()));
    ASSERT_EQ(endpoint.initResult, 0);
    UniRef<TlcRegClientRemoteSIP> client =
        UniRef<TlcRegClientRemoteSIP>::adopt(new TlcRegClientRemoteSIP(endpoint.endpoint, nullptr));
    // Before its first request the client has no connection, shown as -1, and an empty binding.
    EXPECT_EQ(client->getConnectionId(), -1);
    EXPECT_TRUE(client->getBinding().isEmpty());
    UniRef<SIPRequest> message = registerMessage(-1);
    UniRef<TlcGatekeeperRegistrationRequestSIP> request =
        UniRef<TlcGatekeeperRegistrationRequestSIP>::adopt(
            new TlcGatekeeperRegistrationRequestSIP(client.get(), message.get()));
    client->setLastRequest(request.get());
    // Removes the request's timer, so it cannot run out while the test still uses the request.
    request->deleteTimer();

    // The binding is the Contact's URI with its transport parameter; the expires parameter stands
    // outside the angle brackets and appears in getExpires() instead.
    EXPECT_EQ(str(client->getBinding()), "sip:bob@127.0.0.1:5999;transport=tcp");
    EXPECT_EQ(str(client->getAlias()), "sip:bob@127.0.0.1");
    EXPECT_EQ(str(client->getUsername()), "bob");
    EXPECT_EQ(str(client->getProductId()), "Peer/2");
    EXPECT_EQ(str(client->getDeviceId()), "remote-1");
    EXPECT_EQ(str(client->getProtocolName()), "SIP");
    EXPECT_EQ(client->getAliases().getCount(), 1);
    EXPECT_EQ(request->getExpires(), 60);
    EXPECT_EQ(request->getCredentialsKind(), TlcGatekeeperRegistrationRequest::CREDENTIALS_NONE);

    std::vector<UniRef<UniHeaderField>> challenge;
    // The client was made with a null second argument, so there is nothing to check credentials
    // against: empty and arbitrary ones both give 200, and no challenge is added.
    for (const char* credentials : {"", "anything"}) {
        EXPECT_EQ(client->authenticate(message.get(), UniStr(credentials), challenge), 200);
    }
    EXPECT_TRUE(challenge.empty());
    // The request was built from the client and the client was given the request; this undoes the
    // second link before both locals go.
    client->setLastRequest(nullptr);
}

// Two REGISTERs on one connection leave its inactivity policy alone; one on
// a new connection makes the old closable again and keeps the new open.
TEST(RegClientRemoteSIP, ConnectionPolicyFollowsTheRequestsConnection) {
    StartedEndpoint endpoint(loopbackConfig(freeSignalingPort()));
    ASSERT_EQ(endpoint.initResult, 0);
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_DEBUG);
    UniRef<TlcRegClientRemoteSIP> client =
        UniRef<TlcRegClientRemoteSIP>::adopt(new TlcRegClientRemoteSIP(endpoint.endpoint, nullptr));
    // Keeps all the requests until the end of the test, so an earlier one still exists while the
    // client changes over to the next.
    std::vector<UniRef<TlcGatekeeperRegistrationRequestSIP>> requests;
    // Plays one arriving REGISTER: builds the message on the given connection, wraps it in a
    // request without a timer and makes it the client's last one.
    const auto take = [&](int connectionId) {
        UniRef<SIPRequest> message = registerMessage(connectionId);
        requests.push_back(UniRef<TlcGatekeeperRegistrationRequestSIP>::adopt(
            new TlcGatekeeperRegistrationRequestSIP(client.get(), message.get())));
        requests.back()->deleteTimer();
        client->setLastRequest(requests.back().get());
    };
    // The connections are not the manager's, so each policy change shows as
    // a "not found" line naming what it tried.
    const std::string prefix = "LRU timeout policy on connection ID=";
    take(7);
    EXPECT_EQ(log.count("disable " + prefix + "7"), 1);
    take(7);
    // Counting the bare prefix covers both enable and disable lines for any connection: the total
    // is still 1, so the second request on 7 changed no policy.
    EXPECT_EQ(log.count(prefix), 1);
    EXPECT_EQ(client->getPreviousConnectionId(), 7);
    take(9);
    // Going from 7 to 9 makes two changes: the limit is enabled again on 7, which may then be
    // closed for inactivity, and disabled on 9. The previous id stays 7 while the current one
    // becomes 9.
    EXPECT_EQ(log.count("enable " + prefix + "7"), 1);
    EXPECT_EQ(log.count("disable " + prefix + "9"), 1);
    EXPECT_EQ(client->getPreviousConnectionId(), 7);
    EXPECT_EQ(client->getConnectionId(), 9);
    client->setLastRequest(nullptr);
}

}  // namespace
