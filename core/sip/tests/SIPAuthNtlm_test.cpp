// NTLM client authentication of a registration: the announcing first leg,
// the answer to the server's challenge, message signing and
// Authentication-Info. A server side built here from OpenSSL's HMAC-MD5, our
// MD4 and RC4 checks the NTLMv2 proof, recovers the session key from the
// authenticate message and verifies every signature with the NTLM code's
// signature algorithm.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>

#include "SIPAuthTestSupport.h"
#include "base/container/UniBuffer.h"
#include "net/auth/MD4.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/RC4.h"
#include "net/tests/NtlmTestSupport.h"
#include "sip/header/SIPHeaderField.h"

namespace {

using namespace sip_auth_test;
using ntlm_test::Bytes;
using sip_test::parseMessage;
using sip_test::str;

// Realm, target name and password are each used twice: once to build the challenges or the
// endpoint's configuration, and again to check the result. A changed value therefore has to stay
// the same on both sides.
constexpr const char* kRealm = "SIP Communications Service";
constexpr const char* kTarget = "sip/srv.example.com";
constexpr const char* kPassword = "N7lm-Passw0rd";

// The key comes first here, as in HMAC(), and swapping the two arguments still compiles. MD5 fills
// all 16 bytes of out, so callers can use the result directly as the key of the next step.
Bytes hmacMd5(const Bytes& key, const Bytes& data) {
    unsigned char out[16];
    unsigned int length = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out,
         &length);
    return Bytes(out, out + length);
}

// What a registrar learns from the authenticate (type 3) message.
struct ServerSide {
    // handshake() puts these bytes in the challenge message and accept() starts the proof input
    // with them. Both must read the same member, or the proof cannot match.
    Bytes serverChallenge = ntlm_test::hex("0123456789abcdef");
    // Null until accept() has verified the proof; expected() returns "?" as long as it is.
    UniRef<UniBuffer> sessionKey;

    // Checks the NTLMv2 proof and recovers the exported session key.
    bool accept(const UniStr& authenticateBase64) {
        // The fixed part of the message is read by offset, so 64 bytes are required before any
        // field is touched. The last descriptor read below starts at offset 52. The signature
        // comparison covers the seven letters and leaves out the zero byte that follows them.
        const Bytes message = ntlm_test::unbase64(authenticateBase64);
        if (message.size() < 64 || std::string(message.begin(), message.begin() + 7) != "NTLMSSP" ||
            ntlm_test::getU32(message, 8) != 3) {
            ADD_FAILURE() << "not an authenticate message";
            return false;
        }
        const Bytes ntResponse = ntlm_test::field(message, 20);
        const Bytes domain = ntlm_test::field(message, 28);
        const Bytes user = ntlm_test::field(message, 36);
        const Bytes encryptedKey = ntlm_test::field(message, 52);
        // The first 16 bytes of the NT response are the proof and the rest is client data that the
        // proof covers, so a response of exactly 16 bytes has nothing to check. The encrypted key
        // must be 16 bytes because that many are read from it at the end.
        if (ntResponse.size() <= 16 || encryptedKey.size() != 16) {
            ADD_FAILURE() << "no NTLMv2 response or session key";
            return false;
        }
        // NTLM hashes the password in its UTF-16LE form; hashing the plain characters would give
        // another key and the proof would fail.
        const Bytes password = ntlm_test::unicode(kPassword);
        unsigned char ntHash[16];
        if (!computeMD4(password.data(), static_cast<int>(password.size()), ntHash)) return false;
        Bytes identity = user;  // upper case already, UTF-16LE
        // User first, then domain, joined as raw bytes with no separator. The order is part of the
        // NTLMv2 key derivation.
        identity.insert(identity.end(), domain.begin(), domain.end());
        const Bytes ntowf = hmacMd5(Bytes(ntHash, ntHash + 16), identity);
        // The server repeats the client's calculation: its own challenge followed by everything
        // after the 16 proof bytes. For a 60-byte response that is 8 + 44 = 52 bytes of input.
        Bytes proofInput = serverChallenge;
        proofInput.insert(proofInput.end(), ntResponse.begin() + 16, ntResponse.end());
        const Bytes proof = hmacMd5(ntowf, proofInput);
        if (proof != Bytes(ntResponse.begin(), ntResponse.begin() + 16)) {
            ADD_FAILURE() << "NTLMv2 proof does not verify with the account's password";
            return false;
        }
        // Keyed with the same hash as the proof, but over the proof itself. The result is not the
        // session key yet: it is the RC4 key under which the client sent the session key it chose.
        const Bytes keyExchangeKey = hmacMd5(ntowf, proof);
        UniRef<UniBuffer> key = UniRef<UniBuffer>::adopt(new UniBuffer(16));
        key->resize(16);
        std::memcpy(key->getData(), keyExchangeKey.data(), 16);
        sessionKey = UniRef<UniBuffer>::adopt(new UniBuffer(16));
        sessionKey->resize(16);
        // A fresh state starts the key stream at its beginning, as the client's encryption did.
        // RC4 is its own inverse, so the same call that encrypts recovers the key here.
        RC4State state;
        return rc4Process(state, *key, 16, encryptedKey.data(), sessionKey->getData());
    }

    // The signature the client must have sent for this text and number.
    std::string expected(const std::string& signature, const UniStr& text, int sequence) {
        // "?" can never equal a signature of 24 or more characters, nor an empty or shorter one
        // unless it is itself "?", so a missing key or a cut-off signature shows up as a failed
        // comparison in the test.
        if (!sessionKey || signature.size() < 24) return "?";
        // The client picks a random number for each signature and sends it inside, as hex
        // characters 8 to 15. It is taken from the signature under test, so what the comparison
        // really checks is the key, the sequence number and the text.
        const Bytes pad = ntlm_test::hex(signature.substr(8, 8));
        // Least significant byte first: the hex text 78563412 gives 0x12345678. The last byte is
        // widened to unsigned before the shift because a value of 0x80 or more would not fit a
        // signed int after moving up 24 bits.
        const uint32_t random =
            pad[0] | (pad[1] << 8) | (pad[2] << 16) | (static_cast<uint32_t>(pad[3]) << 24);
        return str(MsNtlmCodec::computeSignature(2, *sessionKey, random,
                                                 static_cast<uint32_t>(sequence), text));
    }
};

class SIPAuthNtlm : public ::testing::Test {
protected:
    // The endpoint's list takes a reference of its own to the client, while the fixture keeps the
    // typed one to reach the security context. No listener is set, so the credentials have to come
    // from the configuration.
    SIPAuthNtlm() {
        endpoint.config.registrarHost = "example.com";
        endpoint.config.authUser = "alice";
        endpoint.config.authPassword = kPassword;
        client = UniRef<ContextRegClient>::adopt(new ContextRegClient("alice", "example.com"));
        client->state = SIPRegistrationClient::STATE_REGISTERING;
        endpoint.regClients.push_back(UniRef<FakeRegClient>(client.get()));
    }
    // auth is declared before owner_ and own_ and would outlive them during member destruction.
    // Stopping it first ends its work while the transactions and their owner still exist.
    ~SIPAuthNtlm() override {
        auth.stop();
        for (auto& transaction : own_) transaction->deleteTimers();
    }
    // Plays one 401 from arrival to answer: the response is stored in the transaction, the
    // challenge is handed over, the transaction is reported complete, and the authentication work
    // is awaited. The ASSERTs leave this helper but not the test, so handshake() checks the number
    // of sent requests after each call.
    void challenge(SIPTransaction* transaction, const std::string& value) {
        UniRef<SIPMessage> request = transaction->getRequest();
        transaction->setLastResponse(
            responseTo(request.get(), 401, "WWW-Authenticate: " + value + "\r\n").get());
        ASSERT_TRUE(auth.onChallenge(401, transaction, UniStr(value.c_str())));
        auth.onTransactionCompleted(transaction);
        ASSERT_TRUE(waitIdle(auth));
    }
    // The Expires header is there for a reason: its value must turn up in the signed text later.
    // own_ keeps the transaction until the destructor has deleted its timers.
    UniRef<SIPTransaction> firstRegister() {
        UniRef<SIPMessage> message =
            parseMessage(request("REGISTER", "sip:example.com", "sip:alice@example.com",
                                 "sip:alice@example.com", 1, "Expires: 3600\r\n"));
        auto transaction = UniRef<SIPTransaction>::adopt(
            new SIPTransaction(&owner_, message.get(), SIPTransaction::ROLE_CLIENT));
        own_.push_back(transaction);
        return transaction;
    }
    // Runs both legs; the second answer's parameters.
    SIPAuthParams handshake() {
        // The first challenge carries no gssapi-data, which makes the client announce itself
        // instead of answering.
        const std::string first =
            std::string("NTLM realm=\"") + kRealm + "\", targetname=\"" + kTarget + "\", version=4";
        challenge(firstRegister().get(), first);
        EXPECT_EQ(host.sentCount(), 1u);
        const Bytes targetInfo = ntlm_test::avPair(2, ntlm_test::unicode("EXAMPLE"));
        const std::string second = std::string("NTLM realm=\"") + kRealm + "\", targetname=\"" +
                                   kTarget + "\", version=4, opaque=\"E7A4DA3B\", gssapi-data=\"" +
                                   str(ntlm_test::base64(ntlm_test::challengeMessage(
                                       server.serverChallenge, targetInfo))) +
                                   "\"";
        // The second challenge goes to the transaction the host created for the first answer, not
        // to the original one. If nothing was sent, transactionAt(0) throws and the test fails
        // there.
        challenge(host.transactionAt(0).get(), second);
        EXPECT_EQ(host.sentCount(), 2u);
        return SIPAuthParams(
            UniStr(fieldValue(host.sentAt(1).get(), SIPHeaderField::KIND_AUTHORIZATION).c_str()));
    }

    // The declaration order matters: host takes the endpoint's address and auth takes the host's,
    // and destruction runs in reverse so that each outlives its user.
    AuthEndpoint endpoint;
    FakeAuthHost host{&endpoint};
    SIPAuth auth{&host};
    UniRef<ContextRegClient> client;
    ServerSide server;

private:
    SilentOwner owner_;
    std::vector<UniRef<SIPTransaction>> own_;
};

TEST_F(SIPAuthNtlm, AnnouncesThenAnswersTheChallengeWithASignedToken) {
    const SIPAuthParams answer = handshake();
    // First leg: the client announces itself with empty gssapi-data.
    EXPECT_EQ(fieldValue(host.sentAt(0).get(), SIPHeaderField::KIND_AUTHORIZATION),
              std::string("NTLM qop=\"auth\", realm=\"") + kRealm + "\", targetname=\"" + kTarget +
                  "\", version=4, gssapi-data=\"\"");
    // Second leg: the authenticate message, signed.
    ASSERT_TRUE(answer.isValid());
    EXPECT_STREQ(answer.getScheme().c_str(), "NTLM");
    // Comparing the whole list fixes the order of the parameters as well as their presence.
    EXPECT_EQ((std::vector<std::string>{"qop", "realm", "targetname", "version", "crand", "cnum",
                                        "opaque", "gssapi-data", "response"}),
              [&] {
                  std::vector<std::string> names;
                  for (int i = 0; i < answer.count(); ++i)
                      names.push_back(answer.nameAt(i).c_str());
                  return names;
              }());
    EXPECT_STREQ(answer.get("opaque").c_str(), "E7A4DA3B");
    EXPECT_EQ(answer.get("crand").length(), 8);
    // This has to come before expected(), which needs the session key recovered here.
    ASSERT_TRUE(server.accept(answer.get("gssapi-data")));
    UniRef<SIPMessage> sent = host.sentAt(1);
    const int cnum = std::stoi(str(answer.get("cnum")));
    // The text is rebuilt from the request as it was sent, so a signed header changed after
    // signing would make the signatures differ.
    const UniStr text = SIPAuth::buildSignatureText("NTLM", answer.get("crand"), cnum, kRealm,
                                                    kTarget, sent.get(), sent->getCSeqNumber());
    EXPECT_NE(str(text).find("<3600>"), std::string::npos);  // Expires is signed
    EXPECT_EQ(str(answer.get("response")),
              server.expected(str(answer.get("response")), text, cnum));
    // The context holds the next number to use: if the answer was signed with 1, it now stands at
    // 2.
    EXPECT_EQ(client->context.getAuthSequenceNumber(), cnum + 1);
    EXPECT_TRUE(client->context.getSendTokenFlag());

    // The registration succeeds: the token is not sent again.
    UniRef<SIPTransaction> resent = host.transactionAt(1);
    // The 200 must be in the transaction before it is reported complete, since the report itself
    // carries no status.
    resent->setLastResponse(responseTo(sent.get(), 200, "").get());
    auth.onTransactionCompleted(resent.get());
    EXPECT_FALSE(client->context.getSendTokenFlag());
}

TEST_F(SIPAuthNtlm, SignsEachMessageOnceAndTakesTheOpaque) {
    // No 200 follows the handshake in this test, so the context stays in the state where the token
    // is still being sent.
    handshake();
    ASSERT_TRUE(server.accept(
        SIPAuthParams(
            UniStr(fieldValue(host.sentAt(1).get(), SIPHeaderField::KIND_AUTHORIZATION).c_str()))
            .get("gssapi-data")));
    UniRef<SIPMessage> message = parseMessage(request(
        "MESSAGE", "sip:bob@example.com", "sip:alice@example.com", "sip:bob@example.com", 9));
    // Read before signing, because signing moves the number on.
    const int before = client->context.getAuthSequenceNumber();
    EXPECT_TRUE(auth.signMessage(message.get()));
    EXPECT_FALSE(auth.signMessage(message.get()));  // a retransmission is not signed again
    EXPECT_EQ(message->countFieldsOfType(SIPHeaderField::KIND_AUTHORIZATION), 1);
    const SIPAuthParams signature(
        UniStr(fieldValue(message.get(), SIPHeaderField::KIND_AUTHORIZATION).c_str()));
    EXPECT_EQ(std::stoi(str(signature.get("cnum"))), before);
    // Until a registration succeeds the token goes with every signature.
    EXPECT_TRUE(client->context.getSendTokenFlag());
    EXPECT_TRUE(signature.has("gssapi-data"));
    const UniStr text = SIPAuth::buildSignatureText("NTLM", signature.get("crand"), before, kRealm,
                                                    kTarget, message.get(), 9);
    EXPECT_EQ(str(signature.get("response")),
              server.expected(str(signature.get("response")), text, before));

    // A response of the registration is signed too (To is the account).
    UniRef<SIPMessage> incoming = parseMessage(request(
        "OPTIONS", "sip:alice@192.0.2.7", "sip:bob@example.com", "sip:alice@example.com", 3));
    UniRef<SIPMessage> answer = responseTo(incoming.get(), 200, "");
    EXPECT_TRUE(auth.signMessage(answer.get()));
    const SIPAuthParams responseSignature(
        UniStr(fieldValue(answer.get(), SIPHeaderField::KIND_AUTHORIZATION).c_str()));
    // The number is before + 1: the MESSAGE used one and the refused second attempt used none. The
    // CSeq of 3 is that of the request being answered.
    const UniStr responseText = SIPAuth::buildSignatureText(
        "NTLM", responseSignature.get("crand"), before + 1, kRealm, kTarget, answer.get(), 3);
    EXPECT_NE(str(responseText).find("<200>"), std::string::npos);
    EXPECT_EQ(str(responseSignature.get("response")),
              server.expected(str(responseSignature.get("response")), responseText, before + 1));

    // A message of nobody's registration is left alone.
    UniRef<SIPMessage> foreign = parseMessage(request(
        "MESSAGE", "sip:bob@example.com", "sip:carol@example.com", "sip:bob@example.com", 1));
    EXPECT_FALSE(auth.signMessage(foreign.get()));

    // Authentication-Info: the opaque is taken, an empty one clears it.
    for (const char* opaque : {"0BADF00D", ""}) {
        UniRef<SIPMessage> info = responseTo(
            incoming.get(), 200,
            std::string("Authentication-Info: NTLM rspauth=\"01\", opaque=\"") + opaque + "\"\r\n");
        auth.onAuthenticationInfo(info.get());
        EXPECT_EQ(str(client->context.getOpaque()), opaque);
    }
}

}  // namespace
