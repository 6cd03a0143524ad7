// The SIP endpoint: destinations as SIP URIs, the registrar side of REGISTER
// answered to a UDP peer on loopback, the registrar's verdicts sent back as
// answers (Digest included), service tokens, and its start and stop.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "callcontrol/registrar/TlcGatekeeperRegistrationResponse.h"
#include "callcontrol/sip/TlcRegClientRemoteSIP.h"
#include "net/auth/HttpProxyAuth.h"
#include "sip/auth/SIPAuthParams.h"
#include "sip/header/SIPMethods.h"
#include "sip/manager/SIPManager.h"
#include "sip/tests/support/SIPMessageRecorder.h"
#include "sip/tests/support/SIPUdpPeer.h"
#include "support/SipEndpointSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace sip_endpoint_test;
using Verdict = TlcGatekeeperRegistrationResponse;

// Bounds one wait in milliseconds, not a whole test: each receive or waitFor gets the full span
// again. A passing test rarely uses it up, since a wait ends as soon as its message or condition
// is there.
constexpr int kWaitMs = 5000;

// ---- makeSipUri -------------------------------------------------------------------

TEST(EndpointSIP, MakeSipUriFollowsTransportsAndRegistrar) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // One endpoint configuration with the inputs tried on it. The three flags of Transports stand
    // for UDP, TCP and TLS in that order, as the labels show: {false, true, true} is "tls and
    // tcp".
    struct Setup {
        const char* label;
        Transports transports;
        bool useRegistrar;
        std::vector<Case> cases;
    };
    const Setup setups[] = {
        {"udp, no registrar",
         {true, false, false},
         false,
         {{"alice@example.com", "sip:alice@example.com"},
          {"sip:bob@example.com:5070", "sip:bob@example.com:5070"},
          {"SIPS:carol@example.com", "SIPS:carol@example.com"},
          {"alice", "sip:alice"}}},
        {"udp, registrar",
         {true, false, false},
         true,
         {{"alice", "sip:alice@registrar.example"},
          {"dave@host.example", "sip:dave@host.example"},
          {"sip:erin", "sip:erin@registrar.example"}}},
        {"only tls", {false, false, true}, false, {{"bob@example.com", "sips:bob@example.com"}}},
        {"tls and tcp", {false, true, true}, false, {{"bob@example.com", "sip:bob@example.com"}}},
    };
    for (const Setup& setup : setups) {
        // Transports and registrar belong to the configuration an endpoint is started with, so
        // each setup gets an endpoint of its own, on a freshly chosen port, which goes at the end
        // of the loop body.
        TlcEpConfig config = loopbackConfig(freeSignalingPort(), setup.transports);
        config.useRegistrar = setup.useRegistrar;
        config.setRegistrarHost("registrar.example");
        StartedEndpoint endpoint(config);
        ASSERT_EQ(endpoint.initResult, 0) << setup.label;
        for (const Case& row : setup.cases) {
            // Wrapping the characters in std::string makes gtest compare text; two C strings given
            // to EXPECT_EQ would be compared by address.
            EXPECT_EQ(std::string(endpoint->makeSipUri(UniStr(row.input)).toString().c_str()),
                      row.expected)
                << setup.label << ": " << row.input;
        }
    }
}

// ---- The registrar side of REGISTER ----------------------------------------------------

// An endpoint with a recording registrar and a UDP peer that registers with it.
class EndpointSIPRegistrar : public ::testing::Test {
protected:
    // The endpoint is handed the plain address of registrar_, so the registrar has to exist for as
    // long as the endpoint does. A failed start ends the test here, before its body runs.
    void SetUp() override {
        endpoint_ =
            std::make_unique<StartedEndpoint>(loopbackConfig(freeSignalingPort()), &registrar_);
        ASSERT_EQ(endpoint_->initResult, 0);
    }
    void TearDown() override {
        // The recorded requests and unregistrations hold references to clients of the endpoint.
        // They are cleared first, while that endpoint still exists; in the other order the records
        // would outlast it.
        registrar_.clear();
        endpoint_.reset();
    }

    // Sends the REGISTER and answers the status of the first response (0: none).
    int sendRegister(const RegisterText& text) {
        send(text);
        // The text stays in last_, so that a test can look into its headers afterwards or print it
        // when the status is not the expected one.
        last_ = peer_.receive(kWaitMs);
        return statusOf(last_);
    }
    // Sends a REGISTER that waits for the registrar's verdict: the first
    // response the peer reads after the verdict must be the verdict's.
    void send(const RegisterText& text) {
        peer_.send(endpoint_->port, text.build(endpoint_->port, peer_.port()));
    }
    // Builds the REGISTER most tests start from. The Call-ID tells remote endpoints apart: the
    // same one with a higher CSeq is a follow-up of the same endpoint, another one is a different
    // endpoint. The contact is the same throughout a test, since it names the peer's own port, so
    // a test that wants separate bindings must overwrite contacts.
    RegisterText bobRegister(const std::string& callId = "reg-1@127.0.0.1", int cseq = 1) {
        RegisterText text;
        text.callId = callId;
        text.cseq = cseq;
        text.contacts = {"<sip:bob@127.0.0.1:" + std::to_string(peer_.port()) + ">"};
        text.expires = 300;
        return text;
    }
    // Waits for the registrar's n-th request (1-based).
    UniRef<TlcGatekeeperRegistrationRequest> waitForRequest(size_t n) {
        // Waits for a total, not for a new arrival, so a request that came in before the wait
        // began is found as well. The count is 1-based and the index 0-based: n = 2 waits for two
        // requests and returns request(1).
        test_wait::waitFor([&] { return registrar_.requestCount() >= n; }, kWaitMs);
        return registrar_.request(n - 1);
    }
    // Plays the registrar's part: hands the endpoint a verdict on a waiting request, then reads
    // what the peer gets for it. The caller can check both sides, the endpoint's result code
    // through the return value and the SIP answer through last_.
    int verdict(const UniRef<TlcGatekeeperRegistrationRequest>& request, int value, int expiry,
                int detail, const char* text) {
        // adopt takes over the reference the new object starts with, so the response is released
        // when this function returns, unless someone else has taken a reference by then.
        UniRef<Verdict> response =
            UniRef<Verdict>::adopt(new Verdict(value, expiry, detail, UniStr(text)));
        const int result = endpoint_->endpoint->doSendRegistrationResponse(
            request->getClient(), request.get(), response.get());
        last_ = peer_.receive(kWaitMs);
        return result;
    }

    // Declared before endpoint_ on purpose: members are destroyed in reverse order, so the
    // endpoint, which keeps a pointer to the registrar, is gone before it.
    RecordingRegistrar registrar_;
    std::unique_ptr<StartedEndpoint> endpoint_;
    sip_test::UdpPeer peer_;
    std::string last_;
};

// REGISTER is no method of an endpoint without a registrar.
TEST(EndpointSIPNoRegistrar, RegisterIsNotAllowed) {
    StartedEndpoint endpoint(loopbackConfig(freeSignalingPort()));
    ASSERT_EQ(endpoint.initResult, 0);
    sip_test::UdpPeer peer;
    RegisterText text;
    // Port 5999 is only text in the Contact header here; the answer is read from the peer's own
    // socket.
    text.contacts = {"<sip:bob@127.0.0.1:5999>"};
    peer.send(endpoint.port, text.build(endpoint.port, peer.port()));
    const std::string answer = peer.receive(kWaitMs);
    EXPECT_EQ(statusOf(answer), 405) << answer;
    // A 405 has to list the methods that are allowed. The leading line break ties the match to the
    // start of a header line, so the word elsewhere in the message does not count.
    EXPECT_NE(answer.find("\r\nAllow: INVITE,"), std::string::npos) << answer;
}

// REGISTERs answered at once, without the registrar's verdict.
TEST_F(EndpointSIPRegistrar, ImmediateAnswers) {
    struct Case {
        const char* label;
        std::string requestHost;
        std::vector<std::string> contacts;
        int expires;
        int status;
    };
    // A host that is a foreign address literal is refused with 403. A wildcard contact is valid
    // only alone and with expiry 0, so a second contact or its own expires=30 gives 400. A zero in
    // either place, the contact's parameter or the Expires header, makes the request an
    // unregistration: 0 under 3600 and 600 under 0 both count. With nothing registered there is
    // nothing to remove, and the answer is a plain 200.
    const Case cases[] = {
        {"foreign address literal", "10.9.8.7", {"<sip:bob@127.0.0.1:5999>"}, 300, 403},
        {"foreign IPv6 literal", "[2001:db8::1]", {"<sip:bob@127.0.0.1:5999>"}, 300, 403},
        {"wildcard among two contacts", "127.0.0.1", {"*", "<sip:bob@127.0.0.1:5999>"}, 0, 400},
        {"wildcard with expires above 0", "127.0.0.1", {"*;expires=30"}, 0, 400},
        {"lone wildcard of an unknown Call-ID", "127.0.0.1", {"*"}, 0, 200},
        {"contact expires 0 under Expires 3600",
         "127.0.0.1",
         {"<sip:bob@127.0.0.1:5999>;expires=0"},
         3600,
         200},
        {"Expires 0, larger contact expires",
         "127.0.0.1",
         {"<sip:bob@127.0.0.1:5999>;expires=600"},
         0,
         200},
    };
    int n = 0;
    for (const Case& row : cases) {
        RegisterText text;
        text.requestHost = row.requestHost;
        // A fresh Call-ID for each row, immediate-1, immediate-2 and so on, keeps a row from being
        // taken as a follow-up of the one before.
        text.callId = "immediate-" + std::to_string(++n);
        text.contacts = row.contacts;
        text.expires = row.expires;
        EXPECT_EQ(sendRegister(text), row.status) << row.label << "\n" << last_;
    }
    // Checked once for all rows: none of them, the ones answered 200 included, made a remote
    // endpoint or reached the registrar.
    EXPECT_TRUE(registrar_.createdNow().empty());
    EXPECT_EQ(registrar_.requestCount(), 0u);
}

// Sends each verdict of the table for a waiting REGISTER and compares three results: the code
// returned to the registrar's side, the status the peer reads, and the headers of that answer.
TEST_F(EndpointSIPRegistrar, VerdictsBecomeAnswers) {
    struct Case {
        const char* label;
        int verdict;
        int detail;
        const char* text;
        int status;
        int result;
    };
    // A challenge (401) needs a password to check the reply against. Both ways of asking for one
    // bring "pw": a refusal with DETAIL_AUTHENTICATE and a conditional acceptance. The conditional
    // verdict without a password is refused with 403 instead. Status and result are separate
    // columns because REGISTRATION_REFUSED goes with 403 as well as with 500.
    const Case cases[] = {
        {"ok", Verdict::REG_RES_OK, 0, "", 200, TlcEndpointSIP::REGISTRATION_ACCEPTED},
        {"unauthorized", Verdict::REG_RES_UNAUTHORIZED, 0, "", 403,
         TlcEndpointSIP::REGISTRATION_REFUSED},
        {"unauthorized, authenticate", Verdict::REG_RES_UNAUTHORIZED, Verdict::DETAIL_AUTHENTICATE,
         "pw", 401, TlcEndpointSIP::REGISTRATION_CHALLENGED},
        {"conditional", Verdict::REG_RES_OK_CONDITIONAL, 0, "pw", 401,
         TlcEndpointSIP::REGISTRATION_CHALLENGED},
        {"conditional without a password", Verdict::REG_RES_OK_CONDITIONAL, 0, "", 403,
         TlcEndpointSIP::REGISTRATION_REFUSED},
        {"in progress", Verdict::REG_RES_AUTH_IN_PROGRESS, 0, "", 500,
         TlcEndpointSIP::REGISTRATION_REFUSED},
    };
    size_t n = 0;
    for (const Case& row : cases) {
        // A new Call-ID and binding each time: a new remote endpoint.
        RegisterText text = bobRegister("verdict-" + std::to_string(n));
        // Three different expiries show which one counts where. The contact asks for 120 and the
        // Expires header for 7200: the registrar is shown 120, so the contact's value wins. The
        // verdict grants 90, and that is what a 200 must report back.
        text.contacts = {"<sip:bob" + std::to_string(n) + "@127.0.0.1:5999>;expires=120"};
        text.expires = 7200;
        send(text);
        // n changes its meaning here. Up to this line it is the row's index and part of its names;
        // the increment makes it the 1-based number of the awaited request. For the first row,
        // bob0 is sent, request 1 is awaited, and the checks below use n - 1 to find bob0 again.
        UniRef<TlcGatekeeperRegistrationRequest> request = waitForRequest(++n);
        ASSERT_TRUE(request) << row.label;
        EXPECT_EQ(request->getExpires(), 120) << row.label;
        EXPECT_EQ(verdict(request, row.verdict, 90, row.detail, row.text), row.result) << row.label;
        EXPECT_EQ(statusOf(last_), row.status) << row.label << "\n" << last_;
        const std::string contact = headerOf(last_, "Contact");
        EXPECT_NE(contact.find("bob" + std::to_string(n - 1) + "@127.0.0.1:5999"),
                  std::string::npos)
            << row.label << ": " << contact;
        // Comparing two truth values checks both directions at once: a 200 must carry the granted
        // expiry in its Contact, and any other answer must not. The WWW-Authenticate check below
        // works the same way for 401.
        EXPECT_EQ(contact.find("expires=90") != std::string::npos, row.status == 200)
            << row.label << ": " << contact;
        EXPECT_EQ(!headerOf(last_, "WWW-Authenticate").empty(), row.status == 401) << row.label;
    }
}

// The registrar's conditional verdict with a password: a Digest challenge,
// then the same remote endpoint (same Call-ID) answering it; its INVITE and
// its unregistration must pass the same password.
TEST_F(EndpointSIPRegistrar, DigestChallengeAndAnswer) {
    RegisterText text = bobRegister();
    send(text);
    // The first REGISTER has no credentials, so the conditional verdict cannot be met yet and
    // turns into a challenge. The password comes with the verdict, which is why the later attempts
    // must each be given it again.
    EXPECT_EQ(verdict(waitForRequest(1), Verdict::REG_RES_OK_CONDITIONAL, 60, 0, "pw"),
              TlcEndpointSIP::REGISTRATION_CHALLENGED);
    ASSERT_EQ(statusOf(last_), 401) << last_;
    const SIPAuthParams challenge(UniStr(headerOf(last_, "WWW-Authenticate").c_str()));
    ASSERT_TRUE(challenge.isValid());
    EXPECT_EQ(std::string(challenge.get("realm").c_str()), TlcEndpointSIP::kDefaultRegistrarRealm);
    EXPECT_EQ(std::string(challenge.get("qop").c_str()), "auth");

    // Answers with nc 1, then repeats it (a replay), then uses a wrong password.
    const std::string uri = "sip:127.0.0.1:" + std::to_string(endpoint_->port);
    // Builds the Authorization header for a REGISTER. The digest covers method, URI, nonce, count,
    // client nonce and qop, so the values hashed here must be the same as those written into the
    // header below; a difference in one of them would look like a wrong password. All attempts use
    // the nonce of the first challenge.
    const auto authorization = [&](const char* password, const char* nc) {
        const UniStr response =
            computeDigestResponse(UniStr("bob"), challenge.get("realm"), UniStr(password),
                                  UniStr("REGISTER"), UniStr(uri.c_str()), challenge.get("nonce"),
                                  UniStr(nc), UniStr("c0ffee"), UniStr("auth"));
        return std::string("Authorization: Digest username=\"bob\", realm=\"") +
               challenge.get("realm").c_str() + "\", nonce=\"" + challenge.get("nonce").c_str() +
               "\", uri=\"" + uri + "\", response=\"" + response.c_str() +
               "\", algorithm=MD5, qop=auth, nc=" + nc + ", cnonce=\"c0ffee\"";
    };
    struct Attempt {
        const char* label;
        const char* password;
        const char* nc;
        int status;
    };
    // The order matters, as all four rows share one nonce. Count 1 is used up by the first row, so
    // its repetition fails although the digest is right. The wrong password takes count 2, and the
    // last row moves on to 3, so it does not depend on whether a failed attempt uses up its count.
    // Its 200 also shows that the nonce survives the two refusals.
    const Attempt attempts[] = {
        {"right password", "pw", "00000001", 200},
        {"replayed nonce count", "pw", "00000001", 401},
        {"wrong password", "wrong", "00000002", 401},
        {"right password, next count", "pw", "00000003", 200},
    };
    size_t n = 1;
    for (const Attempt& attempt : attempts) {
        // The same Call-ID keeps it the same remote endpoint, and the CSeq has to rise within it.
        // With n = 1 the first attempt carries CSeq 2 and is request 2; the fourth carries CSeq 5.
        // The unregistration further down therefore starts at 10.
        RegisterText again = bobRegister("reg-1@127.0.0.1", static_cast<int>(n) + 1);
        again.extra = {authorization(attempt.password, attempt.nc)};
        send(again);
        UniRef<TlcGatekeeperRegistrationRequest> request = waitForRequest(++n);
        ASSERT_TRUE(request) << attempt.label;
        // The registrar is told the kind of credentials and the user name while the digest is
        // still unchecked. The check needs the password, which only the verdict below delivers, so
        // all four attempts reach the registrar, the bad ones too.
        EXPECT_EQ(request->getCredentialsKind(),
                  TlcGatekeeperRegistrationRequest::CREDENTIALS_DIGEST);
        EXPECT_EQ(std::string(request->getUsername().c_str()), "bob");
        verdict(request, Verdict::REG_RES_OK_CONDITIONAL, 60, 0, "pw");
        EXPECT_EQ(statusOf(last_), attempt.status) << attempt.label << "\n" << last_;
    }
    // One remote endpoint throughout.
    EXPECT_EQ(registrar_.createdNow().size(), 1u);

    // Its INVITE must prove the same password: challenged without
    // credentials, let through (to the listener, which refuses the call) with
    // them.
    const std::string target = "sip:ep@127.0.0.1:" + std::to_string(endpoint_->port);
    // Sends an INVITE from bob and returns its final response. The branch contains the CSeq, so
    // the second INVITE starts a new transaction; with the same branch it would count as a
    // retransmission of the first.
    const auto invite = [&](int cseq, const std::string& credentials) {
        const std::string peer = "127.0.0.1:" + std::to_string(peer_.port());
        std::string text = "INVITE " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer +
                           ";branch=z9hG4bK-inv" + std::to_string(cseq) +
                           "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@127.0.0.1>;tag=inv\r\n"
                           "To: <sip:ep@127.0.0.1>\r\nCall-ID: inv-1\r\nCSeq: " +
                           std::to_string(cseq) + " INVITE\r\nContact: <sip:bob@" + peer + ">\r\n";
        if (!credentials.empty()) text += credentials + "\r\n";
        peer_.send(endpoint_->port, text + "Content-Length: 0\r\n\r\n");
        // Provisional responses (1xx) are skipped. Status 0 has to end the loop as well, since it
        // means that no response came, and waiting on could go on without end.
        for (;;) {  // the final response
            const std::string response = peer_.receive(kWaitMs);
            if (statusOf(response) == 0 || statusOf(response) >= 200) return response;
        }
    };
    const std::string refused = invite(1, "");
    ASSERT_EQ(statusOf(refused), 401) << refused;
    const SIPAuthParams inviteChallenge(UniStr(headerOf(refused, "WWW-Authenticate").c_str()));
    // The answer given for REGISTER cannot be reused, because method and URI are part of the
    // digest. The INVITE's own challenge brings its own nonce, so the count starts again at 1.
    const UniStr response = computeDigestResponse(
        UniStr("bob"), inviteChallenge.get("realm"), UniStr("pw"), UniStr("INVITE"),
        UniStr(target.c_str()), inviteChallenge.get("nonce"), UniStr("00000001"), UniStr("c1"),
        UniStr("auth"));
    const std::string credentials =
        std::string("Authorization: Digest username=\"bob\", realm=\"") +
        inviteChallenge.get("realm").c_str() + "\", nonce=\"" +
        inviteChallenge.get("nonce").c_str() + "\", uri=\"" + target + "\", response=\"" +
        response.c_str() + "\", qop=auth, nc=00000001, cnonce=\"c1\"";
    const std::string passed = invite(2, credentials);
    // Through the check, the call reaches the listener, which refuses it.
    EXPECT_EQ(statusOf(passed), 486) << passed;

    // Ending the registration needs the password too.
    RegisterText bye = bobRegister("reg-1@127.0.0.1", 10);
    bye.expires = 0;
    ASSERT_EQ(sendRegister(bye), 401) << last_;
    // The registration must still stand after the challenge: if the 401 were sent but the client
    // removed anyway, someone without the password could end it.
    EXPECT_TRUE(registrar_.unregistrationsNow().empty());
    const SIPAuthParams byeChallenge(UniStr(headerOf(last_, "WWW-Authenticate").c_str()));
    const UniStr byeResponse =
        computeDigestResponse(UniStr("bob"), byeChallenge.get("realm"), UniStr("pw"),
                              UniStr("REGISTER"), UniStr(uri.c_str()), byeChallenge.get("nonce"),
                              UniStr("00000001"), UniStr("c2"), UniStr("auth"));
    // The same message goes out again with its credentials, under the next CSeq. This time
    // sendRegister reads the final answer directly, as an unregistration does not wait for a
    // verdict.
    bye.cseq = 11;
    bye.extra = {std::string("Authorization: Digest username=\"bob\", realm=\"") +
                 byeChallenge.get("realm").c_str() + "\", nonce=\"" +
                 byeChallenge.get("nonce").c_str() + "\", uri=\"" + uri + "\", response=\"" +
                 byeResponse.c_str() + "\", qop=auth, nc=00000001, cnonce=\"c2\""};
    EXPECT_EQ(sendRegister(bye), 200) << last_;
    const std::vector<RecordingRegistrar::Unregistration> gone = registrar_.unregistrationsNow();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].reason, TlcRegClient::UNREGISTRATION_REASON_REMOTE);
}

// A service token stands in for Digest only when a validator accepts it, and
// it never reaches a log line or a description.
TEST_F(EndpointSIPRegistrar, ServiceTokenNeedsAValidator) {
    struct Validator : TlcRegistrationTokenValidator {
        bool isTokenValid(const UniStr& token, const UniStr&) override {
            return token == UniStr("tok-OK-1234");
        }
    } validator;
    struct Case {
        const char* label;
        bool withValidator;
        const char* token;
        bool authenticator;
        int status;  // of a conditional verdict without a password
    };
    // The first and third rows carry the same token, so its text alone decides nothing; what
    // counts is a validator that accepts it. The verdict is conditional but brings no password. A
    // client that still needs an authenticator then fails with 403, while one freed from it by its
    // token gets 200.
    const Case cases[] = {
        {"no validator", false, "tok-OK-1234", true, 403},
        {"token refused", true, "tok-BAD-9876", true, 403},
        {"token accepted", true, "tok-OK-1234", false, 200},
    };
    // Capturing starts before the first token is sent and at DEBUG level, so that the most
    // talkative lines of these three loggers are searched for the token too.
    LogCapture log(
        {TlcEndpointSIP::kLoggerName, "libquenbitsip.SIPManager", "libquenbittlc.TlcEndpoint"},
        UniLogger::LEVEL_DEBUG);
    size_t n = 0;
    for (const Case& row : cases) {
        endpoint_->endpoint->setRegistrationTokenValidator(row.withValidator ? &validator
                                                                             : nullptr);
        // A new Call-ID and a new contact make a new client for each row, so that a token judged
        // in one row cannot affect the next.
        RegisterText text = bobRegister("token-" + std::to_string(n));
        text.contacts = {"<sip:bob" + std::to_string(n) + "@127.0.0.1:5999>"};
        text.extra = {std::string("X-Quenbit-TCS-Token: ") + row.token};
        send(text);
        UniRef<TlcGatekeeperRegistrationRequest> request = waitForRequest(++n);
        ASSERT_TRUE(request) << row.label;
        auto* client = dynamic_cast<TlcRegClientRemoteSIP*>(request->getClient());
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->hasNoAuthenticator(), !row.authenticator) << row.label;
        EXPECT_EQ(client->requiresNoAuthentication(), !row.authenticator) << row.label;
        EXPECT_EQ(std::string(client->getToken().c_str()), row.token);
        // The description must show that there is a token, by its masked form, without showing the
        // token itself. The two checks below belong together: the second alone would also pass if
        // the token were left out altogether.
        const std::string description = client->toString().c_str();
        EXPECT_NE(description.find("token[***]"), std::string::npos) << description;
        EXPECT_EQ(description.find(row.token), std::string::npos) << description;
        verdict(request, Verdict::REG_RES_OK_CONDITIONAL, 60, 0, "");
        EXPECT_EQ(statusOf(last_), row.status) << row.label;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(row.token), std::string::npos) << line;
        }
    }
}

// A new Call-ID for a known binding and address of record replaces the old
// registration (reason 1); an Expires 0 of a known one unregisters it (reason 4).
TEST_F(EndpointSIPRegistrar, StaleBindingAndRemoteUnregistration) {
    send(bobRegister("first@127.0.0.1"));
    UniRef<TlcGatekeeperRegistrationRequest> first = waitForRequest(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->getClient()->getDeviceId().c_str()), "first@127.0.0.1");

    // Both messages come from bobRegister and so share contact and address of record; only the
    // Call-ID differs. No verdict has been given on the first one: being passed to the registrar
    // is enough to make its binding known and replaceable.
    send(bobRegister("second@127.0.0.1"));
    UniRef<TlcGatekeeperRegistrationRequest> second = waitForRequest(2);
    ASSERT_TRUE(second);
    std::vector<RecordingRegistrar::Unregistration> gone = registrar_.unregistrationsNow();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].client.get(), first->getClient());
    EXPECT_EQ(gone[0].reason, TlcRegClient::UNREGISTRATION_REASON_EXPIRED);
    // Comparing the addresses is meaningful because the request in first is still held, which
    // keeps its client alive; otherwise the new client could have been given the same address.
    EXPECT_NE(second->getClient(), first->getClient());
    EXPECT_EQ(registrar_.createdNow(),
              (std::vector<std::string>{"first@127.0.0.1", "second@127.0.0.1"}));

    RegisterText bye = bobRegister("second@127.0.0.1", 2);
    bye.expires = 0;
    // The two earlier REGISTERs got no verdict and so no answer, which leaves the response read
    // here to be the one for Expires 0.
    EXPECT_EQ(sendRegister(bye), 200);
    gone = registrar_.unregistrationsNow();
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[1].client.get(), second->getClient());
    EXPECT_EQ(gone[1].reason, TlcRegClient::UNREGISTRATION_REASON_REMOTE);
    // The unregistration went through without a verdict: the registrar heard of it as an
    // unregistration, and its count of requests stays at the two registrations.
    EXPECT_EQ(registrar_.requestCount(), 2u);
}

// A Request-URI host given as a name is resolved (hosts table first, DNS
// within a bound): "localhost" is this endpoint, a name that resolves to
// nothing is not.
TEST_F(EndpointSIPRegistrar, RequestHostNames) {
    RegisterText unknown = bobRegister("named-1");
    // The top-level name "invalid" is reserved and does not resolve, so the outcome does not
    // depend on the network the test runs in.
    unknown.requestHost = "no-such-host.invalid";
    EXPECT_EQ(sendRegister(unknown), 403) << last_;
    RegisterText local = bobRegister("named-2");
    local.requestHost = "localhost";
    send(local);
    EXPECT_TRUE(waitForRequest(1)) << "a REGISTER for localhost reaches the registrar";
}

// Remote endpoints over TCP: only one whose service token a validator took
// has its connection closed by the registrar's removal, and is unregistered
// when its connection drops; a Digest-checked one is only logged.
TEST(EndpointSIPRegistrarTcp, ConnectionsOfTokenRegistrations) {
    struct AcceptAll : TlcRegistrationTokenValidator {
        bool isTokenValid(const UniStr&, const UniStr&) override { return true; }
    } validator;
    RecordingRegistrar registrar;
    const int port = freeSignalingPort();
    // UDP and TCP are on, TLS is off. Locals are destroyed in reverse order, so the endpoint goes
    // before the registrar and the validator it points to, and the client references taken below
    // go before the endpoint.
    StartedEndpoint endpoint(loopbackConfig(port, {true, true, false}), &registrar);
    ASSERT_EQ(endpoint.initResult, 0);
    endpoint->setRegistrationTokenValidator(&validator);
    LogCapture log(TlcEndpointSIP::kLoggerName, UniLogger::LEVEL_DEBUG);

    // One TCP connection per remote endpoint; token or not.
    const auto registerOver = [&](int fd, const std::string& user, bool token) {
        RegisterText text;
        text.callId = "tcp-" + user;
        text.to = "<sip:" + user + "@127.0.0.1>";
        text.contacts = {"<sip:" + user + "@127.0.0.1:5999;transport=tcp>"};
        text.expires = 300;
        if (token) text.extra = {"X-Quenbit-TCS-Token: tok-" + user};
        std::string message = text.build(port, 5999);
        // The builder writes a UDP Via, which must name TCP on this connection. The request line
        // ends in "SIP/2.0" without a slash after it, so the first match is the Via. Both texts
        // are 11 characters long, and the rest of the message does not move.
        const size_t via = message.find("SIP/2.0/UDP");
        message.replace(via, 11, "SIP/2.0/TCP");
        return loopback_test::sendAll(fd, message);
    };
    const auto accept = [&](size_t n) {
        // EXPECT rather than ASSERT, because this lambda returns a value and a failing ASSERT
        // would return without one. After a timeout the empty reference goes back to the caller,
        // whose check of all three clients then ends the test.
        EXPECT_TRUE(test_wait::waitFor([&] { return registrar.requestCount() >= n; }, kWaitMs));
        UniRef<TlcGatekeeperRegistrationRequest> request = registrar.request(n - 1);
        if (!request) return UniRef<TlcRegClientRemoteSIP>();
        UniRef<Verdict> ok =
            UniRef<Verdict>::adopt(new Verdict(Verdict::REG_RES_OK, 60, 0, UniStr()));
        EXPECT_EQ(
            endpoint->doSendRegistrationResponse(request->getClient(), request.get(), ok.get()),
            TlcEndpointSIP::REGISTRATION_ACCEPTED);
        // The request only lends its client, so a reference of its own is taken here; it keeps the
        // client usable after the local request has gone.
        return UniRef<TlcRegClientRemoteSIP>(
            dynamic_cast<TlcRegClientRemoteSIP*>(request->getClient()));
    };
    // Takes what a single recv delivers, since only the status line at the start matters. The
    // result 0 covers a closed connection as well as a failed read.
    const auto readStatus = [](int fd) {
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        return got > 0 ? statusOf(std::string(buffer, static_cast<size_t>(got))) : 0;
    };

    const int closedByUs = loopback_test::connectRaw(port);
    const int closedByPeer = loopback_test::connectRaw(port);
    const int digest = loopback_test::connectRaw(port);
    ASSERT_GE(closedByUs, 0);
    ASSERT_GE(closedByPeer, 0);
    ASSERT_GE(digest, 0);
    // Each registration is finished before the next one is sent. That ties request number to user:
    // accept(1) can only be ann's, accept(2) ben's and accept(3) cid's.
    ASSERT_TRUE(registerOver(closedByUs, "ann", true));
    UniRef<TlcRegClientRemoteSIP> ann = accept(1);
    ASSERT_TRUE(registerOver(closedByPeer, "ben", true));
    UniRef<TlcRegClientRemoteSIP> ben = accept(2);
    ASSERT_TRUE(registerOver(digest, "cid", false));
    UniRef<TlcRegClientRemoteSIP> cid = accept(3);
    ASSERT_TRUE(ann && ben && cid);
    // Besides checking the answers, this takes them off the sockets. The recv on ann's connection
    // further down must find the end of the stream, and an unread 200 would be returned in its
    // place.
    for (int fd : {closedByUs, closedByPeer, digest}) EXPECT_EQ(readStatus(fd), 200);
    EXPECT_TRUE(ann->hasNoAuthenticator());
    EXPECT_FALSE(cid->hasNoAuthenticator());
    EXPECT_GE(ann->getConnectionId(), 1);

    // The registrar's removals: a remote unregistration and a Digest client
    // keep their connections; the token client's is closed.
    endpoint->unregisterFromGatekeeper(ann.get(), TlcRegClient::UNREGISTRATION_REASON_REMOTE);
    endpoint->unregisterFromGatekeeper(cid.get(), TlcRegClient::UNREGISTRATION_REASON_LOCAL);
    // Only this third call may close a connection. The one before it for ann has the remote
    // reason, and the one for cid has the same reason as here but a client without an accepted
    // token. The count of exactly one closing line below confirms that neither of them closed
    // anything.
    endpoint->unregisterFromGatekeeper(ann.get(), TlcRegClient::UNREGISTRATION_REASON_LOCAL);
    char byte;
    // A recv of 0 bytes means that the other side has closed the connection in order; data would
    // give 1 and an error -1.
    EXPECT_EQ(recv(closedByUs, &byte, 1, 0), 0) << "the token client's connection is closed";
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return log.has("Closed client connection while unregistering"); }, kWaitMs));
    EXPECT_EQ(log.count("Closed client connection"), 1) << log.text();

    // Connections that drop: the token client is unregistered (reason 6),
    // the Digest client only logged.
    const size_t before = registrar.unregistrationsNow().size();
    close(closedByPeer);
    close(digest);
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return log.has("Connection dropped for remote endpoint"); }, kWaitMs))
        << log.text();
    EXPECT_TRUE(test_wait::waitFor([&] { return registrar.unregistrationsNow().size() > before; },
                                   kWaitMs));
    bool benLost = false;
    // Looks through all records, not just the new ones: cid must appear in none of them, and ben
    // must have been removed because of the lost connection.
    for (const RecordingRegistrar::Unregistration& gone : registrar.unregistrationsNow()) {
        EXPECT_NE(gone.client.get(), cid.get());
        if (gone.client.get() == ben.get()) {
            benLost = gone.reason == TlcRegClient::UNREGISTRATION_REASON_CONNECTION_LOST;
        }
    }
    EXPECT_TRUE(benLost);
    EXPECT_FALSE(log.has("tok-ben")) << log.text();
    // The endpoint closed its end earlier, but this descriptor still belongs to the test and has
    // to be closed here.
    close(closedByUs);
    registrar.clear();
}

// ---- Calls ---------------------------------------------------------------------------------

// The INVITE's Request-URI of a "tel:" destination is the same text as a SIP
// URI; the peer refuses the call (486), which ends it.
TEST(EndpointSIPCalls, TelDestinationIsDialledAsSip) {
    StartedEndpoint endpoint(loopbackConfig(freeSignalingPort(), {}, 2));
    ASSERT_EQ(endpoint.initResult, 0);
    // The listener as it comes with StartedEndpoint refuses calls, as the 486 in the Digest test
    // shows, so it is told to accept before the first call is made.
    endpoint.listener.acceptCalls = true;
    sip_test::UdpPeer peer;
    for (const char* scheme : {"tel:", "TEL:"}) {
        const std::string target = "carol@127.0.0.1:" + std::to_string(peer.port());
        UniRef<TlcCall> call =
            UniRef<TlcCall>::adopt(endpoint->makeCall((scheme + target).c_str(), "alice", nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(call) << scheme;
        const std::string invite = peer.receive(kWaitMs);
        ASSERT_EQ(invite.rfind("INVITE sip:" + target + " SIP/2.0\r\n", 0), 0u) << invite;
        std::string busy = "SIP/2.0 486 Busy Here\r\n";
        // These four headers are copied from the INVITE unchanged, because the endpoint uses them
        // to match the response to its request; with another branch in the Via it would belong to
        // no transaction. The To header gets a tag in addition, as the answering side must supply
        // one.
        for (const char* name : {"Via", "From", "Call-ID", "CSeq"}) {
            busy += std::string(name) + ": " + headerOf(invite, name) + "\r\n";
        }
        busy += "To: " + headerOf(invite, "To") + ";tag=busy\r\nContent-Length: 0\r\n\r\n";
        peer.send(endpoint.port, busy);
        // Reading the ACK also clears the peer's socket for the next round. Left unread, it would
        // be taken for the INVITE of the second scheme.
        EXPECT_EQ(peer.receive(kWaitMs).rfind("ACK sip:" + target, 0), 0u) << scheme;
        EXPECT_TRUE(
            test_wait::waitFor([&] { return call->getState() == TlcCallState::IDLE; }, kWaitMs))
            << scheme;
    }
}

// ---- Subscriptions ----------------------------------------------------------------------------

// A SUBSCRIBE outside any dialog becomes a listed notifier subscription of
// its package (To local, From remote), which the peer then hears NOTIFY from;
// stopping the endpoint ends it with a terminating NOTIFY.
TEST(EndpointSIPSubscriptions, SubscribeCreatesANotifier) {
    StartedEndpoint endpoint(loopbackConfig(freeSignalingPort()));
    ASSERT_EQ(endpoint.initResult, 0);
    sip_test::UdpPeer peer;
    const std::string from = "127.0.0.1:" + std::to_string(peer.port());
    peer.send(endpoint.port,
              "SUBSCRIBE sip:ep@127.0.0.1:" + std::to_string(endpoint.port) +
                  " SIP/2.0\r\nVia: SIP/2.0/UDP " + from +
                  ";branch=z9hG4bK-sub1\r\nMax-Forwards: 70\r\nFrom: <sip:watcher@" + from +
                  ">;tag=w1\r\nTo: <sip:ep@127.0.0.1>\r\nCall-ID: sub-1\r\nCSeq: 1 SUBSCRIBE\r\n"
                  "Contact: <sip:watcher@" +
                  from +
                  ">\r\nEvent: presence\r\nExpires: 60\r\n"
                  "Accept: application/pidf+xml\r\nContent-Length: 0\r\n\r\n");
    std::vector<std::string> received;
    // The response and the first NOTIFY may arrive in either order, so both are collected first
    // and then looked at without regard to which came first.
    for (int i = 0; i < 2; ++i) received.push_back(peer.receive(kWaitMs));
    bool accepted = false;
    bool notified = false;
    for (const std::string& message : received) {
        // The integer division accepts the whole 2xx class: 200 and 202 both give 2.
        accepted = accepted || statusOf(message) / 100 == 2;
        notified = notified || message.rfind("NOTIFY ", 0) == 0;
    }
    EXPECT_TRUE(accepted && notified) << received[0] << "\n----\n" << received[1];
    const std::vector<UniRef<TlcSubscription>> listed = endpoint->TlcEndpoint::getSubscriptions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->getRole(), TlcSubscription::ROLE_NOTIFIER);
    EXPECT_EQ(std::string(listed[0]->getEvent().c_str()), "presence");

    // Stopping the endpoint ends the subscription with a last NOTIFY.
    endpoint.stop();
    const std::string last = peer.receive(kWaitMs);
    EXPECT_EQ(last.rfind("NOTIFY ", 0), 0u) << last;
    // Only the beginning is compared, since parameters such as a reason may follow the state.
    EXPECT_EQ(headerOf(last, "Subscription-State").rfind("terminated", 0), 0u) << last;
}

// ---- Start and stop -----------------------------------------------------------------------

class OpenEndpointSIP : public TlcEndpointSIP {
public:
    using TlcEndpointSIP::protocolInit;
};

// Four endpoint threads dispatch what four peers send at once; a second
// protocolInit is refused; uninit ends it all.
TEST(EndpointSIPThreads, StartRefusesSecondInitAndStopsClean) {
    const TlcEpConfig config = loopbackConfig(freeSignalingPort(), {}, 4);
    auto* endpoint = new OpenEndpointSIP();
    ASSERT_EQ(endpoint->init(nullptr, config, nullptr), 0);
    SIPManager* manager = endpoint->getSipManager();
    ASSERT_NE(manager, nullptr);
    // Called directly, past init, on an endpoint that is already running. The refusal must leave
    // the running one as it was: the same manager and still four threads, as the next checks show.
    EXPECT_EQ(endpoint->protocolInit(nullptr, config), -1);
    EXPECT_EQ(endpoint->getSipManager(), manager);
    EXPECT_EQ(endpoint->getThreadCount(), 4);

    constexpr int kPeers = 4;
    constexpr int kRequests = 10;
    // Atomic because four peer threads add to it. They only count, and the result is compared once
    // all of them have been joined.
    std::atomic<int> answered{0};
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p) {
        // p is captured by value, as the loop goes on changing it while the thread runs. Each
        // thread has a socket of its own and so reads only the answers to its own requests.
        peers.emplace_back([&, p] {
            sip_test::UdpPeer peer;
            for (int i = 0; i < kRequests; ++i) {
                const std::string callId = "opt-" + std::to_string(p) + "-" + std::to_string(i);
                const std::string from = "127.0.0.1:" + std::to_string(peer.port());
                peer.send(config.sipLocalPort,
                          "OPTIONS sip:127.0.0.1:" + std::to_string(config.sipLocalPort) +
                              " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK" + callId +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:p@127.0.0.1>;tag=" + callId +
                              "\r\nTo: <sip:ep@127.0.0.1>\r\nCall-ID: " + callId +
                              "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
                // A peer waits for its answer before it sends again, so at most four requests are
                // open at a time. All 4 * 10 = 40 must be answered with 200.
                if (statusOf(peer.receive(kWaitMs)) == 200) answered.fetch_add(1);
            }
        });
    }
    for (std::thread& peer : peers) peer.join();
    EXPECT_EQ(answered.load(), kPeers * kRequests);

    EXPECT_EQ(endpoint->uninit(), 0);
    EXPECT_EQ(endpoint->getSipManager(), nullptr);
    EXPECT_EQ(endpoint->getThreadCount(), 0);
    // After a stop the endpoint starts again on the same port.
    ASSERT_EQ(endpoint->init(nullptr, config, nullptr), 0);
    EXPECT_NE(endpoint->getSipManager(), nullptr);
    delete endpoint;  // stops without uninit
}

// A message listener given before the start hears the manager that the
// start makes: a peer's OPTIONS as it arrived and our answer as the peer
// read it; given null on the running endpoint, it hears no more.
TEST(EndpointSIPMessages, TheListenerGivenBeforeTheStartHearsItsManager) {
    const TlcEpConfig config = loopbackConfig(freeSignalingPort());
    // Declared before the endpoint, which is given its address, so the recorder is destroyed after
    // it.
    sip_test::SIPMessageRecorder recorder;
    TlcEndpointSIP endpoint;
    endpoint.setSipMessageListener(&recorder);
    ASSERT_EQ(endpoint.init(nullptr, config, nullptr), 0);
    sip_test::UdpPeer peer;
    const std::string from = "127.0.0.1:" + std::to_string(peer.port());
    const auto options = [&](const std::string& callId) {
        return "OPTIONS sip:127.0.0.1:" + std::to_string(config.sipLocalPort) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK" + callId +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:p@127.0.0.1>;tag=" + callId +
               "\r\nTo: <sip:ep@127.0.0.1>\r\nCall-ID: " + callId +
               "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    };
    const std::string asked = options("heard-1");
    peer.send(config.sipLocalPort, asked);
    const std::string answer = peer.receive(kWaitMs);
    EXPECT_EQ(statusOf(answer), 200) << answer;
    // The peer may have read the answer before the recorder has been told that it was sent, so the
    // test waits for the second entry before it takes its copy.
    ASSERT_TRUE(test_wait::waitFor([&] { return recorder.count() >= 2; }, kWaitMs));
    const std::vector<sip_test::SIPMessageRecorder::Seen> seen = recorder.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].sent);
    // The code has two meanings: the method for a request, as here, and the status for a response,
    // as in the 200 of the second entry.
    EXPECT_EQ(seen[0].code, sip_method::OPTIONS);
    EXPECT_EQ(seen[0].text, asked);
    EXPECT_EQ(seen[0].remote, from);
    EXPECT_EQ(seen[0].localPort, config.sipLocalPort);
    EXPECT_TRUE(seen[1].sent);
    EXPECT_EQ(seen[1].code, 200);
    EXPECT_EQ(seen[1].transport, "UDP");
    EXPECT_EQ(seen[1].text, answer);
    EXPECT_EQ(seen[1].remote, from);

    endpoint.setSipMessageListener(nullptr);
    // The new Call-ID also gives a new branch, so this is a request of its own and no
    // retransmission. It is still answered, which shows that only the listening has ended and not
    // the endpoint's work; the count stays at 2.
    peer.send(config.sipLocalPort, options("unheard-2"));
    EXPECT_EQ(statusOf(peer.receive(kWaitMs)), 200);
    EXPECT_EQ(recorder.count(), 2u);
    EXPECT_EQ(endpoint.uninit(), 0);
}

}  // namespace
