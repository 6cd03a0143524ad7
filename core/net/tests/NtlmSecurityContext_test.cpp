#include "net/auth/NtlmSecurityContext.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "NtlmTestSupport.h"
#include "base/container/UniBuffer.h"
#include "net/auth/MD4.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/RC4.h"
#include "net/auth/detail/NtlmCrypto.h"

namespace {

using ntlm_test::avPair;
using ntlm_test::Bytes;
using ntlm_test::challengeMessage;
using ntlm_test::field;
using ntlm_test::hex;
using ntlm_test::toHex;
using ntlm_test::unicode;

constexpr size_t kDomain = 28, kUser = 36, kKey = 52;
const char* kPassword = "Pa55word!";

UniStr challengeV1() {
    return ntlm_test::base64(challengeMessage(hex("0123456789abcdef"), {}, false));
}
UniStr challengeV2() {
    Bytes info = avPair(2, unicode("CORP"));
    info.insert(info.end(), 4, 0);
    return ntlm_test::base64(challengeMessage(hex("0123456789abcdef"), info));
}

// The context's session key, recovered from an NTLMv1 authenticate message:
// it travels RC4-encrypted with MD4(NT hash of the password).
Bytes sessionKeyOf(const UniStr& token) {
    const Bytes message = ntlm_test::unbase64(token);
    const Bytes encrypted = field(message, kKey);
    uint8_t hash[16];
    uint8_t baseKey[16];
    EXPECT_TRUE(ntlm_crypto::ntHash(UniStr(kPassword), hash));
    EXPECT_TRUE(computeMD4(hash, 16, baseKey));
    RC4State state;
    UniBuffer key(baseKey, 16);
    Bytes plain(encrypted.size());
    EXPECT_TRUE(
        rc4Process(state, key, static_cast<int>(encrypted.size()), encrypted.data(), plain.data()));
    return plain;
}

struct Fixture {
    NtlmSecurityContext context{"host", "host", "alice", kPassword};
};

TEST(NtlmSecurityContext, UserPrincipalAndAuthenticateMessage) {
    Fixture f;
    EXPECT_EQ(f.context.getVersion(), 1);
    EXPECT_TRUE(f.context.getState());
    EXPECT_EQ(f.context.getSequence(), 1);
    f.context.setUserPrincipal("alice@corp.example");
    EXPECT_EQ(f.context.getVersion(), 2);

    ASSERT_TRUE(f.context.createAuthenticateMessage("realm", "target", "opaque", challengeV2()));
    EXPECT_EQ(f.context.getVersion(), 2);
    EXPECT_EQ(std::string(f.context.getFirstText().c_str()), "realm");
    EXPECT_EQ(std::string(f.context.getSecondText().c_str()), "target");
    EXPECT_EQ(std::string(f.context.getThirdText().c_str()), "opaque");
    const Bytes message = ntlm_test::unbase64(f.context.getToken());
    EXPECT_TRUE(field(message, kDomain).empty());
    EXPECT_EQ(field(message, kUser), unicode("ALICE@CORP.EXAMPLE"));

    // A challenge without target information moves it to NTLMv1.
    f.context.setState(0);
    EXPECT_FALSE(f.context.getState());
    ASSERT_TRUE(f.context.createAuthenticateMessage("r2", "", "o2", challengeV1()));
    EXPECT_EQ(f.context.getVersion(), 0);
    EXPECT_TRUE(f.context.getState());
    EXPECT_EQ(std::string(f.context.getSecondText().c_str()), "");
}

TEST(NtlmSecurityContext, UnusableChallengeChangesNothing) {
    Fixture f;
    ASSERT_TRUE(f.context.createAuthenticateMessage("a", "b", "c", challengeV1()));
    const std::string token = f.context.getToken().c_str();
    f.context.setState(0);
    Bytes truncated = ntlm_test::unbase64(challengeV2());
    truncated.resize(40);  // target information fields cut off mid-way
    for (const UniStr& bad : {UniStr(""), UniStr("not base64 at all"),
                              ntlm_test::base64(Bytes(28, 0)), ntlm_test::base64(truncated)}) {
        EXPECT_FALSE(f.context.createAuthenticateMessage("x", "y", "z", bad));
    }
    EXPECT_EQ(std::string(f.context.getToken().c_str()), token);
    EXPECT_EQ(std::string(f.context.getFirstText().c_str()), "a");
    EXPECT_EQ(std::string(f.context.getThirdText().c_str()), "c");
    EXPECT_FALSE(f.context.getState());
    EXPECT_EQ(f.context.getVersion(), 0);
}

// 16 bytes from the secure source, not 16 hexadecimal characters.
TEST(NtlmSecurityContext, SessionKeyHasFullStrength) {
    std::set<Bytes> keys;
    bool sawNonHex = false;
    for (int i = 0; i < 4; ++i) {
        Fixture f;
        ASSERT_TRUE(f.context.createAuthenticateMessage("", "", "", challengeV1()));
        const Bytes key = sessionKeyOf(f.context.getToken());
        ASSERT_EQ(key.size(), 16u);
        for (uint8_t b : key) {
            sawNonHex |=
                std::string("0123456789abcdef").find(static_cast<char>(b)) == std::string::npos;
        }
        keys.insert(key);

        // reset makes new key material and forgets the message.
        f.context.setState(0);
        f.context.reset();
        EXPECT_TRUE(f.context.getToken().isEmpty());
        EXPECT_TRUE(f.context.getThirdText().isEmpty());
        EXPECT_TRUE(f.context.getState());
        ASSERT_TRUE(f.context.createAuthenticateMessage("", "", "", challengeV1()));
        keys.insert(sessionKeyOf(f.context.getToken()));
    }
    EXPECT_EQ(keys.size(), 8u);
    EXPECT_TRUE(sawNonHex);
}

// Each signature covers the running sequence number, so a signature does not
// verify at another position (no replay of a captured signature).
TEST(NtlmSecurityContext, SignaturesFollowTheSequence) {
    for (int version : {1, 2}) {
        Fixture f;
        ASSERT_TRUE(f.context.createAuthenticateMessage("", "", "", challengeV1()));
        const Bytes key = sessionKeyOf(f.context.getToken());
        UniBuffer keyBuffer(key.data(), 16);
        if (version == 1) f.context.setExtendedSecurity();
        if (version == 2) f.context.setUserPrincipal("alice@corp");

        const UniStr first = f.context.GetSignature("INVITE sip:bob");
        EXPECT_EQ(std::string(first.c_str()),
                  MsNtlmCodec::computeSignature(version, keyBuffer, 0, 1, UniStr("INVITE sip:bob"))
                      .c_str());
        EXPECT_EQ(std::string(first.c_str() + 24), "01000000");
        EXPECT_TRUE(f.context.verifySignature(first, "INVITE sip:bob"));
        EXPECT_TRUE(f.context.verifySignature(first.toUpperCase(), "INVITE sip:bob"));
        EXPECT_FALSE(f.context.verifySignature(first, "INVITE sip:eve"));

        EXPECT_EQ(f.context.nextSequence(), 2);
        const UniStr second = f.context.GetSignature("INVITE sip:bob");
        EXPECT_EQ(std::string(second.c_str() + 24), "02000000");
        EXPECT_NE(std::string(first.c_str()), std::string(second.c_str()));
        EXPECT_FALSE(f.context.verifySignature(first, "INVITE sip:bob"));
        EXPECT_TRUE(f.context.verifySignature(second, "INVITE sip:bob"));
    }
}

TEST(NtlmSecurityContext, VersionOneSignaturesAndRandomPad) {
    Fixture f;
    ASSERT_TRUE(f.context.createAuthenticateMessage("", "", "", challengeV1()));
    ASSERT_EQ(f.context.getVersion(), 0);
    const Bytes key = sessionKeyOf(f.context.getToken());
    UniBuffer keyBuffer(key.data(), 16);
    f.context.nextSequence();

    const UniStr own = f.context.GetSignature("msg");
    ASSERT_EQ(own.length(), 32);
    EXPECT_TRUE(f.context.verifySignature(own, "msg"));
    // A peer's signature carries its own random pad in characters 8..15.
    const UniStr peer = MsNtlmCodec::computeSignature(0, keyBuffer, 0x0badcafe, 2, UniStr("msg"));
    EXPECT_EQ(std::string(peer.c_str(), 16), "01000000fecaad0b");
    EXPECT_TRUE(f.context.verifySignature(peer, "msg"));
    EXPECT_FALSE(f.context.verifySignature(
        MsNtlmCodec::computeSignature(0, keyBuffer, 0x0badcafe, 1, UniStr("msg")), "msg"));

    // Not hexadecimal at 8..23, too short, odd: refused without reading past the text.
    const UniStr garbled(std::string(peer.c_str()).replace(10, 1, "z").c_str());
    EXPECT_FALSE(f.context.verifySignature(garbled, "msg"));
    EXPECT_FALSE(f.context.verifySignature(UniStr(std::string(peer.c_str(), 15).c_str()), "msg"));
    EXPECT_FALSE(f.context.verifySignature(UniStr(std::string(peer.c_str(), 17).c_str()), "msg"));
    EXPECT_FALSE(f.context.verifySignature("", "msg"));
}

TEST(NtlmSecurityContext, TextsKeptUnlessEmpty) {
    Fixture f;
    f.context.setFirstText("realm");
    f.context.setFirstText("");
    f.context.setSecondText("target");
    f.context.setSecondText("");
    EXPECT_EQ(std::string(f.context.getFirstText().c_str()), "realm");
    EXPECT_EQ(std::string(f.context.getSecondText().c_str()), "target");
    f.context.clearToken();
    EXPECT_TRUE(f.context.getToken().isEmpty());
}

TEST(NtlmSecurityContext, LogsSignaturesButNoSecrets) {
    ntlm_test::NtlmLogCapture capture;
    Fixture f;
    ASSERT_TRUE(f.context.createAuthenticateMessage("", "", "", challengeV2()));
    const Bytes token = ntlm_test::unbase64(f.context.getToken());
    const UniStr signature = f.context.GetSignature("REGISTER");
    const std::string log = capture.text();
    EXPECT_NE(log.find(std::string("GetSignature: REGISTER: ") + signature.c_str()),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string(f.context.getToken().c_str(), 24)), std::string::npos) << log;
}

}  // namespace
