// Client authentication with Digest: the RFC 2617 arithmetic, the answer
// field, the request sent again, nonce counts, the bounds on refused
// answers, whom the account's credentials go to, the outcome reported per
// realm, cancelling, ACK credentials and what reaches the log.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "SIPAuthTestSupport.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "testsupport/LogCapture.h"

namespace {

using namespace sip_auth_test;
using sip_test::parseMessage;
using sip_test::str;

// The two fields an answer can travel in: a 401 is answered in the first, a 407 in the second.
constexpr int kAuthorization = SIPHeaderField::KIND_AUTHORIZATION;
constexpr int kProxyAuthorization = SIPHeaderField::KIND_PROXY_AUTHORIZATION;

// Takes the MD5 straight from OpenSSL, so that expected digests do not come from the code under
// test. The 16 bytes become 32 lower-case digits, the form in which the digest scheme hashes HA1
// and HA2 again.
std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x6a gives "6" and then "a".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Keeps the order of the field and repeated names, so comparing the result with a list also
// catches a moved or doubled parameter.
std::vector<std::string> namesOf(const SIPAuthParams& params) {
    std::vector<std::string> names;
    for (int i = 0; i < params.count(); ++i) names.push_back(params.nameAt(i).c_str());
    return names;
}

// The length is compared as well because the character search alone would accept a text that is
// too short or has no characters at all.
bool isLowerHex(const std::string& text, size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SIPAuthDigest, ResponseArithmetic) {
    // RFC 2617 section 3.5.
    EXPECT_STREQ(SIPAuth::computeDigestResponse(
                     "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                     "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth")
                     .c_str(),
                 "6629fae49393a05397450978507c4ef1");
    // Without qop: MD5(HA1 ":" nonce ":" HA2), checked against OpenSSL's MD5.
    const std::string ha1 = md5Hex("bob:biloxi.com:zanzibar");
    // HA2 covers only method and URI; a body hash would enter it for auth-int alone.
    const std::string ha2 = md5Hex("REGISTER:sip:biloxi.com");
    // The expected value hashes nothing but HA1, nonce and HA2, so a nonce count, cnonce or qop
    // leaking into this form, or a stray colon for them, changes the result.
    EXPECT_EQ(str(SIPAuth::computeDigestResponse("bob", "biloxi.com", "zanzibar", "REGISTER",
                                                 "sip:biloxi.com", "n0nce", "", "", "")),
              md5Hex(ha1 + ":n0nce:" + ha2));
}

// Wires one SIPAuth to a fake host and endpoint for the account alice at example.com, with its
// registration in progress. Tests feed challenges in through challenge() and read what went out
// from the host, so no network is involved. A loop over cases shares one fixture, which is why
// such tests compare against counts taken before each case.
class SIPAuthFlow : public ::testing::Test {
protected:
    SIPAuthFlow() {
        endpoint.config.registrarHost = "example.com";
        endpoint.config.authUser = "alice";
        endpoint.config.authPassword = "pw";
        client = UniRef<ContextRegClient>::adopt(new ContextRegClient("alice", "example.com"));
        client->state = SIPRegistrationClient::STATE_REGISTERING;
        // The number the next REGISTER takes. registerTransaction() sends 40, so the first answer
        // goes out with 41 and leaves 42 here.
        client->cseq = 41;
        // The endpoint and the fixture hold the same object, so a CSeq number used up by the
        // authentication is visible through client.
        endpoint.regClients.push_back(UniRef<FakeRegClient>(client.get()));
    }
    ~SIPAuthFlow() override {
        // Stopped first, so that no answer still in work uses a transaction whose timers are being
        // deleted below.
        auth.stop();
        for (auto& transaction : ownTransactions_) transaction->deleteTimers();
    }

    // The first transaction of a request.
    UniRef<SIPTransaction> transactionFor(const std::string& text) {
        UniRef<SIPMessage> message = parseMessage(text);
        auto transaction = UniRef<SIPTransaction>::adopt(
            new SIPTransaction(&owner_, message.get(), SIPTransaction::ROLE_CLIENT));
        // Kept here because a test may drop its own reference early, while the destructor still
        // has to reach the transaction's timers.
        ownTransactions_.push_back(transaction);
        return transaction;
    }
    // Repeats CSeq 40 on each call; the number of the answer comes from the registration client
    // and not from this request.
    UniRef<SIPTransaction> registerTransaction() {
        return transactionFor(request("REGISTER", "sip:example.com", "sip:alice@example.com",
                                      "sip:alice@example.com", 40));
    }
    // The challenge as the transaction layer delivers it: the response is
    // stored, the challenge handed over, then COMPLETED reported.
    bool challenge(SIPTransaction* transaction, int status, const std::string& value) {
        UniRef<SIPMessage> request = transaction->getRequest();
        // The field name has to fit the status, as a 401 and a 407 carry their challenge in
        // different fields.
        const char* name = status == 401 ? "WWW-Authenticate: " : "Proxy-Authenticate: ";
        UniRef<SIPMessage> response = responseTo(request.get(), status, name + value + "\r\n");
        // Stored before the two calls below, since the outcome of an earlier answer is judged by
        // the transaction's last response.
        transaction->setLastResponse(response.get());
        // The value is passed without its field name. The result says only that the challenge was
        // taken on: one with an unsupported scheme also yields true, and is then left unanswered.
        const bool queued = auth.onChallenge(status, transaction, UniStr(value.c_str()));
        auth.onTransactionCompleted(transaction);
        // The answer is worked out after onChallenge() has returned. Waiting here lets callers
        // compare host.sentCount() at once, without a race.
        EXPECT_TRUE(waitIdle(auth));
        return queued;
    }
    // The last request sent again, and its transaction.
    UniRef<SIPMessage> lastSent() { return host.sentAt(host.sentCount() - 1); }
    // Usable only after something was sent again, because the index is the count less one. Request
    // and transaction share that index in the host.
    UniRef<SIPTransaction> lastTransaction() { return host.transactionAt(host.sentCount() - 1); }
    // With a listener the credentials are asked for on each answer; without one the configured
    // user and password are used.
    void useListener() { endpoint.listener = &listener; }

    // The order of these members matters: the host takes the endpoint's address and auth takes the
    // host's, so each must be built after the one it points to and destroyed before it.
    AuthEndpoint endpoint;
    ScriptedListener listener;
    FakeAuthHost host{&endpoint};
    SIPAuth auth{&host};
    UniRef<ContextRegClient> client;

private:
    // Declared ahead of the list so that it is still there when the list releases its
    // transactions, which were given its address.
    SilentOwner owner_;
    std::vector<UniRef<SIPTransaction>> ownTransactions_;
};

// Only the first qop offered counts: "auth,auth-int" is answered with auth, "auth-int,auth" not at
// all. MD5-sess, a missing nonce and the Basic scheme also end without an answer. In the last case
// the comma and "nonce=evil" sit inside the quoted realm and must stay part of it, so the nonce
// answered is n8.
TEST_F(SIPAuthFlow, DigestAnswerFieldsAndResentRegister) {
    struct Case {
        const char* challenge;
        bool answered;
        const char* qop;  // expected qop, "" for the form without
        // Compared in sequence, so the order in which the answer is written is fixed here too.
        std::vector<std::string> names;
    } cases[] = {
        {"Digest realm=\"example.com\", nonce=\"n1\", qop=\"auth\", opaque=\"op\"",
         true,
         "auth",
         {"response", "nc", "username", "realm", "nonce", "algorithm", "opaque", "qop", "cnonce",
          "uri"}},
        {"Digest realm=\"example.com\", nonce=\"n2\"",
         true,
         "",
         {"response", "username", "realm", "nonce", "algorithm", "uri"}},
        {"Digest realm=\"example.com\", nonce=\"n3\", qop=\"auth,auth-int\", opaque=\"\"",
         true,
         "auth",
         {"response", "nc", "username", "realm", "nonce", "algorithm", "opaque", "qop", "cnonce",
          "uri"}},
        {"Digest realm=\"example.com\", nonce=\"n4\", qop=\"auth-int,auth\"", false, "", {}},
        {"Digest realm=\"example.com\", nonce=\"n5\", algorithm=MD5-sess", false, "", {}},
        {"Digest realm=\"example.com\", qop=\"auth\"", false, "", {}},
        {"Basic realm=\"example.com\"", false, "", {}},
        {"Digest realm=\"example.com, nonce=evil\", nonce=\"n8\"",
         true,
         "",
         {"response", "username", "realm", "nonce", "algorithm", "uri"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        const size_t before = host.sentCount();
        // Read afresh for each case, because answered cases before it have moved the
        // registration's number on.
        const int cseqBefore = client->cseq;
        UniRef<SIPTransaction> transaction = registerTransaction();
        // True for the unanswerable challenges as well; whether an answer followed shows only in
        // the number of requests sent.
        EXPECT_TRUE(challenge(transaction.get(), 401, c.challenge));
        if (!c.answered) {
            // An unanswerable challenge must not lead to the request being repeated without
            // credentials either.
            EXPECT_EQ(host.sentCount(), before);
            continue;
        }
        ASSERT_EQ(host.sentCount(), before + 1);
        UniRef<SIPMessage> sent = lastSent();
        const SIPAuthParams answer(UniStr(fieldValue(sent.get(), kAuthorization).c_str()));
        ASSERT_TRUE(answer.isValid());
        EXPECT_STREQ(answer.getScheme().c_str(), "Digest");
        EXPECT_EQ(namesOf(answer), c.names);
        EXPECT_STREQ(answer.get("algorithm").c_str(), "MD5");
        EXPECT_STREQ(answer.get("username").c_str(), "alice");
        EXPECT_STREQ(answer.get("uri").c_str(), "sip:example.com");
        EXPECT_STREQ(answer.get("qop").c_str(), c.qop);
        // Parsing the challenge gives the expected realm and nonce, so the table need not repeat
        // them.
        const SIPAuthParams offered(UniStr(c.challenge));
        EXPECT_EQ(str(answer.get("nonce")), str(offered.get("nonce")));
        EXPECT_EQ(str(answer.get("realm")), str(offered.get("realm")));
        // Compares presence and not content, since an opaque offered without content has to be
        // returned too, and reading its value would not tell it from a missing one.
        EXPECT_EQ(answer.has("opaque"), offered.has("opaque"));
        // Nonce count and cnonce belong to the qop form only; the list of names above already
        // rules them out for the other.
        if (*c.qop != '\0') {
            EXPECT_STREQ(answer.get("nc").c_str(), "00000001");
            EXPECT_TRUE(isLowerHex(str(answer.get("cnonce")), 16));
        }
        // The cnonce differs from run to run, so no fixed digest can be expected. The response is
        // recomputed from the values actually sent, which proves that the fields and the hash
        // agree.
        EXPECT_EQ(str(answer.get("response")),
                  str(SIPAuth::computeDigestResponse(
                      "alice", offered.get("realm"), "pw", "REGISTER", "sip:example.com",
                      offered.get("nonce"), answer.get("nc"), answer.get("cnonce"), c.qop)));
        // The registration's next CSeq number, the same Call-ID, a new branch
        // and one Authorization only.
        EXPECT_EQ(sent->getCSeqNumber(), cseqBefore);
        // One number per answer: if the request went out with 41, the client now holds 42. Reusing
        // a number would make the registrar take the new REGISTER for an old one.
        EXPECT_EQ(client->cseq, cseqBefore + 1);
        EXPECT_EQ(str(sent->getCallId()), "QB00000000c1");
        // The text compared with is the branch of the challenged request. Keeping it would make
        // the server match the answer to the transaction it has already finished.
        EXPECT_NE(str(sent->getViaBranch()), "z9hG4bK-00000000aa-QB");
        EXPECT_EQ(sent->countFieldsOfType(kAuthorization), 1);
        // Marks the request as an answer to a challenge and tells it apart from a first attempt.
        EXPECT_TRUE(static_cast<SIPRequest*>(sent.get())->isAuthenticationRetry());
    }
}

TEST_F(SIPAuthFlow, AnonymousWithoutListenerAndUser) {
    endpoint.config.authUser = "";
    // Set on purpose although there is no user: a password without a user must not enter the hash,
    // and the expected response below is computed without it.
    endpoint.config.authPassword = "ignored";
    UniRef<SIPTransaction> transaction = registerTransaction();
    challenge(transaction.get(), 401, "Digest realm=\"example.com\", nonce=\"n\"");
    ASSERT_EQ(host.sentCount(), 1u);
    const SIPAuthParams answer(UniStr(fieldValue(lastSent().get(), kAuthorization).c_str()));
    EXPECT_STREQ(answer.get("username").c_str(), "anonymous");
    EXPECT_EQ(str(answer.get("response")),
              str(SIPAuth::computeDigestResponse("anonymous", "example.com", "", "REGISTER",
                                                 "sip:example.com", "n", "", "", "")));
}

// The count belongs to the nonce, not to the request or the realm. A server may refuse a count it
// has already seen for a nonce, so the second use of "same" must say 00000002, while "other"
// starts at 00000001 again.
TEST_F(SIPAuthFlow, NonceCountsPerNonceAndFreshCnonces) {
    useListener();
    UniRef<SIPTransaction> first = registerTransaction();
    const std::string same = "Digest realm=\"example.com\", nonce=\"same\", qop=\"auth\"";
    challenge(first.get(), 401, same);
    // The server refuses with the same nonce; the listener gives new
    // credentials and the nonce is used a second time.
    challenge(lastTransaction().get(), 401, same);
    // Another request, another nonce.
    UniRef<SIPTransaction> second = registerTransaction();
    // The same realm as before, so only the changed nonce can bring the count back to one.
    challenge(second.get(), 401, "Digest realm=\"example.com\", nonce=\"other\", qop=\"auth\"");
    // Checked before the loop below, which reads three requests by index.
    ASSERT_EQ(host.sentCount(), 3u);
    std::vector<std::string> counts;
    std::vector<std::string> cnonces;
    for (size_t i = 0; i < 3; ++i) {
        const SIPAuthParams answer(
            UniStr(fieldValue(host.sentAt(i).get(), kAuthorization).c_str()));
        counts.push_back(str(answer.get("nc")));
        cnonces.push_back(str(answer.get("cnonce")));
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"00000001", "00000002", "00000001"}));
    // A cnonce is made anew for each answer, even when the nonce stays the same.
    EXPECT_NE(cnonces[0], cnonces[1]);
    EXPECT_NE(cnonces[1], cnonces[2]);
    ASSERT_EQ(listener.requests.size(), 3u);
    EXPECT_FALSE(listener.requests[0].retry);
    EXPECT_TRUE(listener.requests[1].retry);
    // A new request counts as a first try although its realm was refused a moment ago: the retry
    // mark belongs to the chain of one request.
    EXPECT_FALSE(listener.requests[2].retry);
    // The refused realm was reported once, as a failure.
    EXPECT_EQ(listener.resultsCopy(),
              (std::vector<std::pair<std::string, bool>>{{"example.com", false}}));
}

// Without a listener the same credentials are not tried twice, even against a new nonce. The
// exception is stale=true with a nonce not yet refused, and it is granted once: n1 and n2 are
// answered, n3 is given up, which makes two answers. With a listener the bound is
// kMaxAnswersPerRealm.
TEST_F(SIPAuthFlow, RefusedAnswersAreBounded) {
    // Each chain must hold more challenges than answers, or nothing is given up and the status
    // expected at the end never comes. The listener case has five, so kMaxAnswersPerRealm has to
    // stay below five for it to work.
    struct Case {
        const char* label;
        bool listener;
        std::vector<std::string> challenges;  // one request chain
        size_t answers;
    } cases[] = {
        {"configured credentials refused",
         false,
         {"nonce=\"n1\"", "nonce=\"n1\"", "nonce=\"n1\""},
         1},
        {"configured credentials refused, new nonce", false, {"nonce=\"n1\"", "nonce=\"n2\""}, 1},
        {"stale answered once",
         false,
         {"nonce=\"n1\"", "nonce=\"n2\", stale=true", "nonce=\"n3\", stale=true"},
         2},
        {"stale with the refused nonce", false, {"nonce=\"n1\"", "nonce=\"n1\", stale=true"}, 1},
        {"listener asked a bounded number of times",
         true,
         {"nonce=\"n1\"", "nonce=\"n1\"", "nonce=\"n1\"", "nonce=\"n1\"", "nonce=\"n1\""},
         static_cast<size_t>(SIPAuth::kMaxAnswersPerRealm)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        endpoint.listener = c.listener ? &listener : nullptr;
        {
            std::lock_guard<std::mutex> guard(host.mutex);
            // Cleared under the host's mutex, since statuses may be reported from another thread.
            host.statuses.clear();
        }
        // The case before ended by giving up the registration, so the state is put back for this
        // one.
        client->state = SIPRegistrationClient::STATE_REGISTERING;
        const size_t before = host.sentCount();
        UniRef<SIPTransaction> transaction = registerTransaction();
        for (const std::string& parameters : c.challenges) {
            const size_t sentBefore = host.sentCount();
            challenge(transaction.get(), 401, "Digest realm=\"example.com\", " + parameters);
            // No new request means that no transaction is left to challenge; going on would refuse
            // an old one again.
            if (host.sentCount() == sentBefore) break;  // given up
            // The next refusal has to hit the request sent again, as only that one carries the
            // history of its chain.
            transaction = lastTransaction();
        }
        EXPECT_EQ(host.sentCount() - before, c.answers);
        // The end is reported: the registration is no longer REGISTERING.
        std::lock_guard<std::mutex> guard(host.mutex);
        // Exactly one report per chain: refusals that are still answered must not be shown as a
        // failed registration.
        ASSERT_EQ(host.statuses.size(), 1u);
        EXPECT_EQ(host.statuses[0].first, SIPRegistrationClient::STATE_UNREGISTERED);
        EXPECT_EQ(host.statuses[0].second, SIPAuth::kFailedText);
    }
}

// Credentials go to the registrar, to the account's own domain and to a proxy the account uses. A
// realm of "example.com" alone is not enough, because a challenger can write what it likes there.
// In a dialog the request goes to the peer, so even a 407 is refused unless the route set or the
// outbound proxy leads through the account's own side.
TEST_F(SIPAuthFlow, AccountCredentialsOnlyForAccountChallengers) {
    useListener();
    // The order of the rows matters. The first teaches the realm "Corporate Registrar" through a
    // REGISTER, and the second is answered only because that realm is known by then; on its own it
    // would be a foreign realm like "evil.test".
    struct Case {
        const char* label;
        const char* method;
        const char* uri;
        bool inDialog;
        const char* route;
        bool outboundProxy;
        int status;
        const char* realm;
        bool answered;
    } cases[] = {
        {"registrar, any realm", "REGISTER", "sip:example.com", false, nullptr, false, 401,
         "Corporate Registrar", true},
        {"learned registrar realm, own domain", "MESSAGE", "sip:bob@example.com", false, nullptr,
         false, 407, "Corporate Registrar", true},
        {"own domain", "OPTIONS", "sip:bob@example.com", false, nullptr, false, 401, "example.com",
         true},
        {"foreign target domain", "MESSAGE", "sip:bob@evil.test", false, nullptr, false, 401,
         "example.com", false},
        {"foreign target through the outbound proxy", "MESSAGE", "sip:bob@evil.test", false,
         nullptr, true, 407, "example.com", true},
        {"foreign realm", "MESSAGE", "sip:bob@example.com", false, nullptr, false, 401, "evil.test",
         false},
        {"peer challenges in-dialog BYE", "BYE", "sip:bob@192.0.2.9", true, nullptr, false, 401,
         "example.com", false},
        {"peer proxy-challenges in-dialog BYE", "BYE", "sip:bob@192.0.2.9", true, nullptr, false,
         407, "example.com", false},
        {"own proxy in the route set", "BYE", "sip:bob@192.0.2.9", true, "<sip:example.com;lr>",
         false, 407, "example.com", true},
        {"outbound proxy in dialog", "BYE", "sip:bob@192.0.2.9", true, nullptr, true, 407,
         "example.com", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        endpoint.config.useOutboundProxy = c.outboundProxy;
        // Set for each row, so that the proxy of one row does not vouch for the challenger of the
        // next.
        endpoint.config.outboundProxyHost = c.outboundProxy ? "proxy.example.com" : "";
        const size_t requestsBefore = listener.requests.size();
        const size_t before = host.sentCount();
        std::string extra;
        if (c.route != nullptr) extra = std::string("Route: ") + c.route + "\r\n";
        // REGISTER is the only method in the table that starts with R; its To names the account
        // itself, the others name the peer.
        std::string text =
            request(c.method, c.uri, "sip:alice@example.com",
                    c.method[0] == 'R' ? "sip:alice@example.com" : "sip:bob@x", 7, extra.c_str());
        // The To tag is what makes the request one within a dialog. The replacement needs exactly
        // this To line, so it suits the BYE rows but not a REGISTER.
        if (c.inDialog) {
            const std::string to = "To: <sip:bob@x>\r\n";
            text.replace(text.find(to), to.size(), "To: <sip:bob@x>;tag=peer\r\n");
        }
        UniRef<SIPTransaction> transaction = transactionFor(text);
        challenge(transaction.get(), c.status,
                  std::string("Digest realm=\"") + c.realm + "\", nonce=\"n\"");
        EXPECT_EQ(host.sentCount() - before, c.answered ? 1u : 0u);
        // Refused challengers do not even make us ask for credentials.
        EXPECT_EQ(listener.requests.size() - requestsBefore, c.answered ? 1u : 0u);
    }
}

// The answer to example.com is judged by how the request sent again ends. A challenge from another
// realm counts as success, since the first realm let the request pass. No response, or only a
// provisional one, counts as failure.
TEST_F(SIPAuthFlow, OneOutcomePerResentRequest) {
    useListener();
    struct Case {
        const char* label;
        int status;         // final status of the request sent again, 0 none
        const char* realm;  // of a 401 to it
        bool viaCompleted;  // COMPLETED reported, else only the end
        bool success;
    } cases[] = {
        {"2xx to an INVITE ends without COMPLETED", 200, "", false, true},
        {"refused again, same realm", 401, "example.com", true, false},
        {"challenged by another realm", 401, "proxy.example.com", true, true},
        {"forbidden", 403, "", true, false},
        {"timed out", 0, "", false, false},
        {"only provisional, timed out", 100, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard<std::mutex> guard(listener.mutex);
            // Results pile up in the listener, and each case expects a list of exactly one.
            listener.results.clear();
        }
        UniRef<SIPTransaction> transaction = registerTransaction();
        challenge(transaction.get(), 401, "Digest realm=\"example.com\", nonce=\"n\"");
        // The answer is now waiting for its outcome; it must leave this count when the transaction
        // ends, or it would be kept for good.
        ASSERT_EQ(auth.getPendingCount(), 1);
        UniRef<SIPTransaction> resent = lastTransaction();
        UniRef<SIPMessage> sent = lastSent();
        if (c.status != 0) {
            std::string extra;
            if (c.status == 401) {
                // onChallenge() is not called for this 401, so the realm that decides between
                // success and failure has to be read from the stored response.
                extra = std::string("WWW-Authenticate: Digest realm=\"") + c.realm +
                        "\", nonce=\"m\"\r\n";
            }
            resent->setLastResponse(responseTo(sent.get(), c.status, extra).get());
        }
        if (c.viaCompleted) auth.onTransactionCompleted(resent.get());
        auth.onTransactionEnded(resent.get());
        // Ended a second time on purpose: neither the repeat nor an end that follows COMPLETED may
        // report the outcome again.
        auth.onTransactionEnded(resent.get());
        EXPECT_EQ(auth.getPendingCount(), 0);
        EXPECT_EQ(listener.resultsCopy(),
                  (std::vector<std::pair<std::string, bool>>{{"example.com", c.success}}));
    }
}

TEST_F(SIPAuthFlow, CallsFollowTheirChallenges) {
    useListener();
    auto call = UniRef<FakeCall>::adopt(new FakeCall());
    {
        std::lock_guard<std::mutex> guard(host.mutex);
        // Being listed is not enough: the call is found by its current transaction, and it has
        // none yet, so the orphan below finds no call.
        host.calls.push_back(call);
    }
    const std::string invite =
        request("INVITE", "sip:bob@example.com", "sip:alice@example.com", "sip:bob@example.com", 1);

    // No call, no answer: the transaction layer ends the INVITE itself.
    UniRef<SIPTransaction> orphan = transactionFor(invite);
    EXPECT_FALSE(auth.onChallenge(407, orphan.get(), UniStr("Digest realm=\"example.com\"")));

    // A 407 is answered with Proxy-Authorization; the call's transaction
    // becomes the new one.
    UniRef<SIPTransaction> first = transactionFor(invite);
    // Ties the call to this INVITE, which is what lets the same kind of challenge be taken on this
    // time.
    call->setTransaction(first.get());
    EXPECT_TRUE(challenge(first.get(), 407, "Digest realm=\"example.com\", nonce=\"p\""));
    ASSERT_EQ(host.sentCount(), 1u);
    EXPECT_EQ(lastSent()->countFieldsOfType(kProxyAuthorization), 1);
    EXPECT_EQ(lastSent()->countFieldsOfType(kAuthorization), 0);
    EXPECT_EQ(lastSent()->getCSeqNumber(), 2);
    // If the call kept the old transaction, later responses to the new INVITE would not be matched
    // to it.
    EXPECT_TRUE(call->isCurrentTransaction(lastTransaction().get()));
    // Answering a challenge is no event for the call: it sees neither an end nor a new start.
    EXPECT_TRUE(call->stateChanges.empty());

    // The user cancels: DISCONNECTED (local) and then IDLE.
    listener.cancel = true;
    UniRef<SIPTransaction> second = transactionFor(invite);
    call->setTransaction(second.get());
    EXPECT_TRUE(challenge(second.get(), 401, "Digest realm=\"example.com\", nonce=\"q\""));
    // Still the one request from before, so nothing was sent after the user cancelled.
    EXPECT_EQ(host.sentCount(), 1u);
    // The call has let go of its transaction.
    EXPECT_EQ(call->current, nullptr);
    ASSERT_EQ(call->stateChanges.size(), 2u);
    EXPECT_EQ(call->stateChanges[0].state, SIPCallHandler::CALLSTATE_DISCONNECTED);
    EXPECT_EQ(call->stateChanges[0].mode, SIPCallHandler::CALLSTATEMODE_DISCONNECTED_LOCAL);
    EXPECT_EQ(call->stateChanges[0].text, SIPAuth::kCancelText);
    EXPECT_EQ(call->stateChanges[1].state, SIPCallHandler::CALLSTATE_IDLE);

    // Cancelling during registration reports UNREGISTERED.
    challenge(registerTransaction().get(), 401, "Digest realm=\"example.com\", nonce=\"r\"");
    std::lock_guard<std::mutex> guard(host.mutex);
    // A single status also shows that cancelling the call above did not touch the registration.
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.statuses[0].first, SIPRegistrationClient::STATE_UNREGISTERED);
}

TEST_F(SIPAuthFlow, ChallengedSubscribeStaysWithItsSubscription) {
    const std::string subscribe =
        request("SUBSCRIBE", "sip:bob@example.com", "sip:alice@example.com", "sip:bob@example.com",
                5, "Event: presence\r\n");
    UniRef<SIPTransaction> transaction = transactionFor(subscribe);
    {
        std::lock_guard<std::mutex> guard(host.mutex);
        host.subscription = UniRef<RecordingSubscription>::adopt(new RecordingSubscription());
    }
    UniRef<SIPMessage> original = transaction->getRequest();
    // Starts with the original request, so that the pointer compared below can only come from the
    // authentication.
    host.subscription->setRequest(original.get());
    challenge(transaction.get(), 407, "Digest realm=\"example.com\", nonce=\"s\"");
    ASSERT_EQ(host.sentCount(), 1u);
    // The subscription now answers to the request sent again.
    UniRef<SIPMessage> current;
    {
        std::lock_guard<std::mutex> guard(host.subscription->mutex);
        // Only the reference is taken under the lock; the checks then run without holding it.
        current = host.subscription->current;
    }
    EXPECT_EQ(current.get(), lastSent().get());
    // Counted on from the request's own 5 and not taken from the registration client, which stands
    // at 41.
    EXPECT_EQ(current->getCSeqNumber(), 6);
    EXPECT_EQ(current->countFieldsOfType(kProxyAuthorization), 1);
}

// An ACK cannot be challenged, so it has to repeat the credentials of its INVITE. The scheme is
// compared without regard to case, which lets "digest" through; NTLM is left behind, giving two
// copies out of three.
TEST(SIPAuthAck, CopiesDigestCredentialsOnly) {
    UniRef<SIPMessage> invite = parseMessage(
        request("INVITE", "sip:bob@example.com", "sip:alice@example.com", "sip:bob@example.com", 1,
                "Authorization: Digest username=\"alice\", realm=\"a\"\r\n"
                "Authorization: NTLM qop=\"auth\", realm=\"b\"\r\n"
                "Proxy-Authorization: digest username=\"alice\", realm=\"c\"\r\n"));
    UniRef<SIPMessage> ack = parseMessage(
        request("ACK", "sip:bob@example.com", "sip:alice@example.com", "sip:bob@example.com", 1));
    EXPECT_EQ(SIPAuth::copyDigestAuthorization(ack.get(), invite.get()), 2);
    EXPECT_EQ(ack->countFieldsOfType(kAuthorization), 1);
    EXPECT_EQ(ack->countFieldsOfType(kProxyAuthorization), 1);
    // Two Authorization fields were offered and one arrived; the realm shows that it is the Digest
    // one.
    EXPECT_NE(fieldValue(ack.get(), kAuthorization).find("realm=\"a\""), std::string::npos);
}

// Checks that createACK() really uses the copying tested above. The 486 has nothing to do with
// authentication, yet its ACK still needs the credentials.
TEST(SIPAuthAck, ManagerAckOfAFailureCarriesTheCredentials) {
    sip_manager_test::ManagerFixture fixture(false);
    UniRef<SIPMessage> invite = parseMessage(
        request("INVITE", "sip:bob@example.com", "sip:alice@example.com", "sip:bob@example.com", 2,
                "Proxy-Authorization: Digest username=\"alice\", realm=\"example.com\"\r\n"));
    UniRef<SIPMessage> refused = responseTo(invite.get(), 486, "");
    // createACK() hands over a new message, and adopting it makes the reference its owner.
    UniRef<SIPMessage> ack =
        UniRef<SIPMessage>::adopt(fixture.manager->createACK(invite.get(), refused.get()));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->countFieldsOfType(kProxyAuthorization), 1);
}

TEST_F(SIPAuthFlow, SecretsStayOutOfTheLog) {
    // Has to exist before the challenge, as it records only what is logged during its lifetime.
    LogCapture log({kLogCategory}, UniLogger::LEVEL_DEBUG);
    endpoint.config.authPassword = "Sup3rSecretPw";
    // Offers qop so that the answer contains a cnonce to search the log for.
    challenge(registerTransaction().get(), 401,
              "Digest realm=\"example.com\", nonce=\"n\", qop=\"auth\"");
    ASSERT_EQ(host.sentCount(), 1u);
    const SIPAuthParams answer(UniStr(fieldValue(lastSent().get(), kAuthorization).c_str()));
    // Without this the searches below would also pass if nothing had been captured.
    EXPECT_GT(log.total(), 0);
    EXPECT_FALSE(log.has("Sup3rSecretPw"));
    EXPECT_FALSE(log.has(str(answer.get("response"))));
    EXPECT_FALSE(log.has(str(answer.get("cnonce"))));
}

}  // namespace
