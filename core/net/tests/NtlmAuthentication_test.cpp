#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "NtlmTestSupport.h"
#include "base/container/UniBuffer.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/NtlmAuthentication.h"
#include "net/auth/NtlmCodec.h"
#include "net/auth/detail/NtlmChallenge.h"

namespace {

using ntlm_test::avPair;
using ntlm_test::Bytes;
using ntlm_test::challengeMessage;
using ntlm_test::field;
using ntlm_test::hex;
using ntlm_test::putU16;
using ntlm_test::putU32;
using ntlm_test::toHex;
using ntlm_test::unicode;

const Bytes kServerChallenge = hex("0123456789abcdef");
const Bytes kSessionKey(16, 0x55);
constexpr size_t kLm = 12, kNt = 20, kDomain = 28, kUser = 36, kWorkstation = 44, kKey = 52;
constexpr uint64_t kFileTime1970 = 116444736000000000ULL;

Bytes targetInfo(const Bytes& timestamp = {}) {
    Bytes info = avPair(2, unicode("Domain"));
    const Bytes server = avPair(1, unicode("Server"));
    info.insert(info.end(), server.begin(), server.end());
    if (!timestamp.empty()) {
        const Bytes ts = avPair(7, timestamp);
        info.insert(info.end(), ts.begin(), ts.end());
    }
    info.insert(info.end(), 4, 0);  // MsvAvEOL
    return info;
}

struct Answer {
    bool ok = false;
    int version = -1;
    Bytes message;
};

Answer answer(const Bytes& challenge, const std::string& clientChallenge = "",
              const UniStr& domain = "Domain", const UniStr& user = "User") {
    Answer a;
    UniStr out = "stale";
    UniBuffer key(kSessionKey.data(), 16);
    a.ok = getNtlmAuthenticationRequestBase64(out, a.version, key, domain, "COMPUTER", user,
                                              "Password", ntlm_test::base64(challenge),
                                              UniStr(clientChallenge.c_str()));
    EXPECT_EQ(a.ok, !out.isEmpty());
    a.message = ntlm_test::unbase64(out);
    return a;
}

// ---- malformed challenges -------------------------------------------------

struct MalformedCase {
    const char* name;
    int status;
    std::function<Bytes()> make;
};

Bytes withTargetInfoFields(uint32_t length, uint32_t offset) {
    Bytes m = challengeMessage(kServerChallenge, targetInfo());
    putU16(m, 40, length);
    putU16(m, 42, length);
    putU32(m, 44, offset);
    return m;
}

// The first n bytes of a 32-byte challenge.
Bytes shortChallenge(size_t n) {
    Bytes m = challengeMessage(kServerChallenge, {}, false);
    m.resize(n);
    return m;
}

Bytes withRawTargetInfo(const Bytes& info) {
    return challengeMessage(kServerChallenge, info);
}

const MalformedCase kMalformed[] = {
    {"empty", ntlm_challenge::TOO_SHORT, [] { return Bytes(); }},
    {"23 bytes", ntlm_challenge::TOO_SHORT, [] { return shortChallenge(23); }},
    // 24..31 bytes pass a 24-byte check but hold no whole server challenge.
    {"28 bytes", ntlm_challenge::TOO_SHORT, [] { return shortChallenge(28); }},
    {"31 bytes", ntlm_challenge::TOO_SHORT, [] { return shortChallenge(31); }},
    {"wrong signature", ntlm_challenge::NOT_NTLM,
     [] {
         Bytes m = challengeMessage(kServerChallenge, targetInfo());
         m[0] = 'X';
         return m;
     }},
    {"negotiate type", ntlm_challenge::NOT_CHALLENGE,
     [] {
         Bytes m = challengeMessage(kServerChallenge, targetInfo());
         putU32(m, 8, 1);
         return m;
     }},
    {"type with high bytes", ntlm_challenge::NOT_CHALLENGE,
     [] {
         Bytes m = challengeMessage(kServerChallenge, targetInfo());
         m[11] = 1;
         return m;
     }},
    {"target name past the end", ntlm_challenge::TARGET_NAME_OUTSIDE,
     [] {
         Bytes m = challengeMessage(kServerChallenge, targetInfo());
         putU32(m, 16, 0x7FFFFFF0);
         return m;
     }},
    {"target info offset past the end", ntlm_challenge::TARGET_INFO_OUTSIDE,
     [] { return withTargetInfoFields(8, 4000); }},
    {"target info length past the end", ntlm_challenge::TARGET_INFO_OUTSIDE,
     [] {
         const Bytes m = challengeMessage(kServerChallenge, targetInfo());
         return withTargetInfoFields(static_cast<uint32_t>(targetInfo().size() + 1),
                                     static_cast<uint32_t>(m.size() - targetInfo().size()));
     }},
    {"target info offset wraps", ntlm_challenge::TARGET_INFO_OUTSIDE,
     [] { return withTargetInfoFields(16, 0xFFFFFFF8u); }},
    {"AV pair value overruns", ntlm_challenge::AV_PAIR_OVERRUN,
     [] {
         Bytes info = avPair(2, unicode("Domain"));
         putU16(info, 2, 200);
         return withRawTargetInfo(info);
     }},
    {"AV pair header cut", ntlm_challenge::AV_PAIR_OVERRUN,
     [] {
         Bytes info = avPair(2, unicode("Dom"));
         info.insert(info.end(), {1, 0, 4});
         return withRawTargetInfo(info);
     }},
    {"timestamp of 4 bytes", ntlm_challenge::BAD_TIMESTAMP,
     [] { return withRawTargetInfo(avPair(7, Bytes(4, 1))); }},
};

TEST(NtlmChallenge, MalformedChallengesAreRefused) {
    for (const auto& c : kMalformed) {
        const Bytes message = c.make();
        // Parsed from a buffer of exactly its size: any read past it trips ASan.
        ntlm_challenge::Challenge parsed;
        EXPECT_EQ(ntlm_challenge::parse(message.data(), static_cast<int>(message.size()), parsed),
                  c.status)
            << c.name;

        const Answer a = answer(message);
        EXPECT_FALSE(a.ok) << c.name;
        EXPECT_EQ(a.version, -1) << c.name << ": the version is left as it was";
        EXPECT_EQ(NtlmCodec()
                      .getAuthenticateMessageBase64("D", "W", "U", "P", ntlm_test::base64(message))
                      .length(),
                  0)
            << c.name;
    }
}

TEST(NtlmChallenge, WellFormedShapesAreAccepted) {
    ntlm_challenge::Challenge parsed;
    const Bytes minimal = challengeMessage(kServerChallenge, {}, false);  // 32 bytes
    ASSERT_EQ(ntlm_challenge::parse(minimal.data(), 32, parsed), ntlm_challenge::OK);
    EXPECT_EQ(toHex(parsed.serverChallenge, 8), "0123456789abcdef");
    EXPECT_EQ(parsed.targetInfoLength, 0);

    // Target information ending exactly at the message end without MsvAvEOL.
    const Bytes noEol = challengeMessage(kServerChallenge, avPair(2, unicode("D")));
    ASSERT_EQ(ntlm_challenge::parse(noEol.data(), static_cast<int>(noEol.size()), parsed),
              ntlm_challenge::OK);
    EXPECT_EQ(parsed.targetInfoLength, 6);

    // Bytes after MsvAvEOL are not walked.
    Bytes afterEol = targetInfo();
    afterEol.insert(afterEol.end(), {7, 0, 99});
    const Bytes m = challengeMessage(kServerChallenge, afterEol);
    EXPECT_EQ(ntlm_challenge::parse(m.data(), static_cast<int>(m.size()), parsed),
              ntlm_challenge::OK);
}

// Target information so long that the NT response would not fit a 16-bit
// security buffer length.
TEST(NtlmChallenge, OversizedTargetInfoGivesNoMessage) {
    Bytes info = avPair(3, Bytes(0xFFF0, 'x'));
    info.insert(info.end(), 4, 0);
    const Answer a = answer(challengeMessage(kServerChallenge, info));
    EXPECT_FALSE(a.ok);
}

// ---- versions and responses -------------------------------------------------

TEST(NtlmAuthentication, WithoutTargetInfoUsesNtlmV1) {
    for (bool withFields : {false, true}) {
        const Answer a = answer(challengeMessage(kServerChallenge, {}, withFields));
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.version, 0);
        EXPECT_EQ(std::string(a.message.begin(), a.message.begin() + 8),
                  std::string("NTLMSSP\0", 8));
        EXPECT_EQ(ntlm_test::getU32(a.message, 8), 3u);
        EXPECT_EQ(ntlm_test::getU32(a.message, 60), 0x60008255u);
        EXPECT_EQ(toHex(Bytes(a.message.begin() + 64, a.message.begin() + 72)), "0501280a0000000f");
        EXPECT_EQ(ntlm_test::getU32(a.message, kDomain + 4), 72u);
        EXPECT_EQ(toHex(field(a.message, kLm)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
        EXPECT_EQ(toHex(field(a.message, kNt)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
        EXPECT_EQ(toHex(field(a.message, kKey)), "518822b1b3f350c8958682ecbb3e3cb7");
        EXPECT_EQ(a.message.size(), 72u + 12 + 8 + 16 + 24 + 24 + 16);
    }
}

TEST(NtlmAuthentication, ServerTimestampGivesZeroLmAndServerTime) {
    const Bytes timestamp = hex("0090d336b734c301");
    const Bytes info = targetInfo(timestamp);
    const Answer a =
        answer(challengeMessage(kServerChallenge, info), "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.version, 2);
    EXPECT_EQ(ntlm_test::getU32(a.message, 60), 0x62988255u);
    EXPECT_EQ(field(a.message, kLm), Bytes(24, 0));
    const Bytes nt = field(a.message, kNt);
    ASSERT_EQ(nt.size(), 16 + 28 + info.size() + 4);
    EXPECT_EQ(Bytes(nt.begin() + 24, nt.begin() + 32), timestamp);
    EXPECT_EQ(Bytes(nt.begin() + 32, nt.begin() + 40), Bytes(8, 0xaa));
    EXPECT_EQ(Bytes(nt.begin() + 44, nt.end() - 4), info);
}

TEST(NtlmAuthentication, TargetInfoWithoutTimestampUsesLmV2AndNow) {
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr)) * 10000000ULL + kFileTime1970;
    const Answer a = answer(challengeMessage(kServerChallenge, targetInfo()),
                            "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa");
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr)) * 10000000ULL + kFileTime1970;
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.version, 2);
    // The example's values: LMv2 does not depend on the time.
    EXPECT_EQ(toHex(field(a.message, kLm)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    const Bytes nt = field(a.message, kNt);
    const uint64_t time = ntlm_test::getU64(nt, 24);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
}

TEST(NtlmAuthentication, ClientChallengeGivenOrFresh) {
    const Bytes challenge = challengeMessage(kServerChallenge, targetInfo());
    // A given text: its first 8 bytes.
    const Answer given = answer(challenge, "abcdefghXYZ");
    ASSERT_TRUE(given.ok);
    const Bytes lm = field(given.message, kLm);
    EXPECT_EQ(std::string(lm.begin() + 16, lm.end()), "abcdefgh");
    // Fresh ones: 8 random bytes each time, not only hexadecimal characters.
    bool sawNonHex = false;
    Bytes previous;
    for (int i = 0; i < 8; ++i) {
        const Answer a = answer(challenge);
        ASSERT_TRUE(a.ok);
        const Bytes l = field(a.message, kLm);
        const Bytes client(l.begin() + 16, l.end());
        EXPECT_NE(client, previous);
        for (uint8_t b : client)
            sawNonHex |=
                std::string("0123456789abcdef").find(static_cast<char>(b)) == std::string::npos;
        previous = client;
    }
    EXPECT_TRUE(sawNonHex);
}

TEST(NtlmAuthentication, CaseRules) {
    const Bytes challenge = challengeMessage(kServerChallenge, targetInfo());
    const std::string cc = "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa";
    const Answer base = answer(challenge, cc, "Domain", "User");
    const Answer lowerUser = answer(challenge, cc, "Domain", "user");
    const Answer lowerDomain = answer(challenge, cc, "domain", "User");
    ASSERT_TRUE(base.ok && lowerUser.ok && lowerDomain.ok);
    // The user enters NTOWFv2 in upper case, the domain unchanged.
    EXPECT_EQ(field(base.message, kLm), field(lowerUser.message, kLm));
    EXPECT_NE(field(base.message, kLm), field(lowerDomain.message, kLm));
    // Both are written in upper case.
    EXPECT_EQ(field(lowerDomain.message, kDomain), unicode("DOMAIN"));
    EXPECT_EQ(field(lowerUser.message, kUser), unicode("USER"));
    EXPECT_EQ(field(base.message, kWorkstation), unicode("COMPUTER"));
}

TEST(NtlmAuthentication, LmPasswordLengthRules) {
    NtlmResponseInput input;
    std::memcpy(input.serverChallenge, kServerChallenge.data(), 8);
    MsNtlmCodec codec;
    const auto lm = [&](const char* password) {
        input.password = password;
        UniBuffer out(0);
        EXPECT_TRUE(codec.getLMResponse(input, out));
        return ntlm_test::bytesOf(out);
    };
    EXPECT_EQ(lm("ABCDEFGHIJKLMNO"), lm("abcdefghijklmn"));  // 15 characters: the first 14
    EXPECT_NE(lm("ABCDEFGHIJKLMN"), lm("ABCDEFGHIJKLM"));
    EXPECT_EQ(lm("abc"), lm("ABC"));
    EXPECT_NE(lm("abc"), lm("abcd"));
}

TEST(MsNtlmCodec, FamilyTable) {
    EXPECT_EQ(msNtlmCodecNew(3), nullptr);
    EXPECT_EQ(msNtlmCodecNew(-1), nullptr);
    const char* flags[] = {"55820060", "55829862", "55829862"};
    for (int version = 0; version < 3; ++version) {
        std::unique_ptr<MsNtlmCodec> codec(msNtlmCodecNew(version));
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->getVersion(), version);
        Bytes bytes;
        for (int n = 0; n < 4; ++n) bytes.push_back(codec->getFlagByte(n));
        EXPECT_EQ(toHex(bytes), flags[version]);
        EXPECT_EQ(codec->getFlagByte(4), 0);
    }
    MsNtlmV2Codec v2;
    EXPECT_EQ(v2.serverTimestamp, 0);
    v2.noteServerTimestamp();
    EXPECT_EQ(v2.serverTimestamp, 1);

    UniBuffer key(kSessionKey.data(), 16);
    unsigned char signature[16];
    EXPECT_FALSE(MsNtlmCodec::computeSignature(7, key, 1, 1, UniStr("m"), signature));
    EXPECT_EQ(MsNtlmCodec::computeSignature(7, key, 1, 1, UniStr("m")).length(), 0);
    UniBuffer emptyKey(0);
    EXPECT_EQ(MsNtlmCodec::computeSignature(0, emptyKey, 1, 1, UniStr("m")).length(), 0);
    // Versions 1 and 2 carry the sequence number, little-endian.
    const UniStr s = MsNtlmCodec::computeSignature(2, key, 1, 0x01020304, UniStr("m"));
    EXPECT_EQ(s.length(), 32);
    EXPECT_EQ(std::string(s.c_str() + 24), "04030201");
}

// ---- proxy codec --------------------------------------------------------------

TEST(NtlmCodec, NegotiateMessageLayout) {
    const Bytes m = ntlm_test::unbase64(NtlmCodec().getNegotiateMessageBase64("corp", "pc1"));
    ASSERT_EQ(m.size(), 39u);
    EXPECT_EQ(toHex(m),
              "4e544c4d53535000"
              "01000000"
              "07b200a0"
              "0400"
              "0400"
              "23000000"  // domain: 4 bytes at 35
              "0300"
              "0300"
              "20000000"  // workstation: 3 bytes at 32
                  + toHex(Bytes{'P', 'C', '1', 'C', 'O', 'R', 'P'}));
}

TEST(NtlmCodec, AuthenticateMessageLayout) {
    const Bytes challenge = challengeMessage(kServerChallenge, targetInfo());
    const Bytes m = ntlm_test::unbase64(NtlmCodec().getAuthenticateMessageBase64(
        "Domain", "comp", "User", "Password", ntlm_test::base64(challenge)));
    ASSERT_EQ(m.size(), 64u + 12 + 8 + 8 + 24 + 24);
    EXPECT_EQ(ntlm_test::getU32(m, 8), 3u);
    EXPECT_EQ(ntlm_test::getU32(m, 60), 0x00008205u);
    EXPECT_EQ(ntlm_test::getU32(m, kDomain + 4), 64u);
    EXPECT_EQ(field(m, kDomain), unicode("DOMAIN"));
    EXPECT_EQ(field(m, kUser), unicode("USER"));
    EXPECT_EQ(field(m, kWorkstation), unicode("COMP"));
    EXPECT_EQ(toHex(field(m, kLm)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(toHex(field(m, kNt)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(ntlm_test::getU16(m, kKey), 0u);
    EXPECT_EQ(ntlm_test::getU32(m, kKey + 4), m.size());
    // The shortest usable challenge.
    EXPECT_GT(NtlmCodec()
                  .getAuthenticateMessageBase64(
                      "D", "W", "U", "P",
                      ntlm_test::base64(challengeMessage(kServerChallenge, {}, false)))
                  .length(),
              0);
}

// ---- logging --------------------------------------------------------------------

TEST(NtlmAuthentication, CredentialsNeverReachTheLog) {
    ntlm_test::NtlmLogCapture capture;
    const UniStr password = "Sup3rSecretPw";
    UniBuffer key(kSessionKey.data(), 16);
    UniStr out;
    int version = -1;
    for (const Bytes& challenge : {challengeMessage(kServerChallenge, targetInfo()),
                                   challengeMessage(kServerChallenge, {}, false)}) {
        ASSERT_TRUE(getNtlmAuthenticationRequestBase64(out, version, key, "Domain", "COMPUTER",
                                                       "User", password,
                                                       ntlm_test::base64(challenge), ""));
        const UniStr proxy = NtlmCodec().getAuthenticateMessageBase64(
            "Domain", "COMPUTER", "User", password, ntlm_test::base64(challenge));
        ASSERT_GT(proxy.length(), 0);
    }
    const std::string log = capture.text();
    EXPECT_NE(log.find("using NTLM version 2(0-v1, 1-v1e, 2-v2)"), std::string::npos) << log;
    EXPECT_NE(log.find("***"), std::string::npos) << log;
    for (const std::string& secret : {std::string(password.c_str()), std::string("a4f49c40"),
                                      std::string(out.c_str(), 20), toHex(kSessionKey)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    }
}

}  // namespace
