// The NTLM protocol document's worked examples (user "User", domain "Domain",
// password "Password", server challenge 0123456789abcdef, random session key
// 16 x 55, client challenge 8 x aa, time 0), checked through the codecs and
// the message builder.
#include <gtest/gtest.h>

#include <memory>

#include "NtlmTestSupport.h"
#include "base/container/UniBuffer.h"
#include "net/auth/CRC32.h"
#include "net/auth/MD5.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/NtlmAuthentication.h"
#include "net/auth/RC4.h"
#include "net/auth/detail/NtlmCrypto.h"

namespace {

using ntlm_test::Bytes;
using ntlm_test::field;
using ntlm_test::hex;
using ntlm_test::toHex;

const Bytes kServerChallenge = hex("0123456789abcdef");
const Bytes kClientChallenge(8, 0xaa);
const Bytes kRandomSessionKey(16, 0x55);
const Bytes kPlaintext = ntlm_test::unicode("Plaintext");
// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
const Bytes kTargetInfo =
    hex("02000c0044006f006d00610069006e00 01000c005300650072007600650072000000 0000");

constexpr size_t kLm = 12, kNt = 20, kDomain = 28, kUser = 36, kWorkstation = 44, kKey = 52;

struct Built {
    Bytes message;
    Bytes sessionBaseKey;
};

// The authenticate message of the example for a codec version.
Built buildExample(int version, const Bytes& targetInfo = {}) {
    std::unique_ptr<MsNtlmCodec> codec(msNtlmCodecNew(version));
    EXPECT_NE(codec, nullptr);
    Built built;
    if (!codec) return built;
    UniBuffer key(kRandomSessionKey.data(), 16);
    UniBuffer* message =
        getAuthReq(*codec, "Domain", "COMPUTER", "User", "Password", kServerChallenge.data(),
                   kClientChallenge.data(), 0, targetInfo.empty() ? nullptr : targetInfo.data(),
                   static_cast<int>(targetInfo.size()), key);
    EXPECT_NE(message, nullptr);
    if (message == nullptr) return built;
    built.message = ntlm_test::bytesOf(*message);
    message->release();

    // The session base key straight from the codec.
    NtlmResponseInput input;
    input.user = "User";
    input.domain = "Domain";
    input.password = "Password";
    std::memcpy(input.serverChallenge, kServerChallenge.data(), 8);
    std::memcpy(input.clientChallenge, kClientChallenge.data(), 8);
    input.targetInfo = targetInfo.empty() ? nullptr : targetInfo.data();
    input.targetInfoLength = static_cast<int>(targetInfo.size());
    UniBuffer nt(0);
    UniBuffer baseKey(0);
    EXPECT_TRUE(codec->getNTResponse(input, nt, baseKey));
    built.sessionBaseKey = ntlm_test::bytesOf(baseKey);
    return built;
}

// length bytes of the RC4 key stream of key, from offset 0.
Bytes keyStream(const Bytes& key, size_t length) {
    RC4State state;
    UniBuffer k(key.data(), static_cast<int>(key.size()));
    Bytes out(length, 0);
    EXPECT_TRUE(rc4Process(state, k, static_cast<int>(length), out.data(), out.data()));
    return out;
}

Bytes xorBytes(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
    return out;
}

Bytes deriveMagicKey(const Bytes& sessionKey, const char* magic) {
    Bytes input = sessionKey;
    input.insert(input.end(), magic, magic + std::strlen(magic) + 1);
    uint8_t out[16];
    ntlm_crypto::md5(input.data(), static_cast<int>(input.size()), out);
    return Bytes(out, out + 16);
}
const char* kSigningMagic = "session key to client-to-server signing key magic constant";
const char* kSealingMagic = "session key to client-to-server sealing key magic constant";

TEST(NtlmVectors, PasswordHashes) {
    uint8_t out[16];
    ASSERT_TRUE(ntlm_crypto::lmHash(UniStr("Password"), out));
    EXPECT_EQ(toHex(out, 16), "e52cac67419a9a224a3b108f3fa6cb6d");
    ASSERT_TRUE(ntlm_crypto::ntHash(UniStr("Password"), out));
    EXPECT_EQ(toHex(out, 16), "a4f49c406510bdcab6824ee7c30fd852");
    ASSERT_TRUE(ntlm_crypto::ntowfV2(UniStr("Password"), UniStr("User"), UniStr("Domain"), out));
    EXPECT_EQ(toHex(out, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
    // The well-known LM hash of the empty password (14 zero bytes).
    ASSERT_TRUE(ntlm_crypto::lmHash(UniStr(""), out));
    EXPECT_EQ(toHex(out, 16), "aad3b435b51404eeaad3b435b51404ee");
}

TEST(NtlmVectors, NtlmV1ResponsesAndKeyExchange) {
    const Built built = buildExample(0);
    ASSERT_FALSE(built.message.empty());
    EXPECT_EQ(toHex(field(built.message, kLm)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(toHex(field(built.message, kNt)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(toHex(built.sessionBaseKey), "d87262b0cde4b1cb7499becccdf10784");
    EXPECT_EQ(toHex(field(built.message, kKey)), "518822b1b3f350c8958682ecbb3e3cb7");
}

// The example seals "Plaintext" and then signs with the same RC4 stream of the
// random session key: the CRC-32 and the sequence number follow the sealed
// data and the pad in the key stream.
TEST(NtlmVectors, NtlmV1SealingAndSignature) {
    const Bytes stream = keyStream(kRandomSessionKey, 30);
    const Bytes sealed = xorBytes(kPlaintext, Bytes(stream.begin(), stream.begin() + 18));
    EXPECT_EQ(toHex(sealed), "56fe04d861f9319af0d7238a2e3b4d457fb8");
    const uint32_t crc = computeCRC32(kPlaintext.data(), 18);
    Bytes crcAndSeq(8, 0);
    ntlm_test::putU32(crcAndSeq, 0, crc);
    EXPECT_EQ(toHex(Bytes(crcAndSeq.begin(), crcAndSeq.begin() + 4)), "7d84aa93");  // little-endian
    EXPECT_EQ(toHex(xorBytes(crcAndSeq, Bytes(stream.begin() + 22, stream.end()))),
              "09dcd1df2e459d36");

    // Our signatures key a fresh stream per message: pad, CRC, sequence.
    UniBuffer key(kRandomSessionKey.data(), 16);
    unsigned char signature[16];
    ASSERT_TRUE(MsNtlmCodec::computeSignature(0, key, 0x01020304, 7, ntlm_test::textOf(kPlaintext),
                                              signature));
    Bytes plain(12, 0);
    ntlm_test::putU32(plain, 0, 0x01020304);
    ntlm_test::putU32(plain, 4, crc);
    ntlm_test::putU32(plain, 8, 7);
    const Bytes encrypted = xorBytes(plain, keyStream(kRandomSessionKey, 12));
    EXPECT_EQ(toHex(signature, 16),
              "01000000"
              "04030201" +
                  toHex(Bytes(encrypted.begin() + 4, encrypted.end())));
}

TEST(NtlmVectors, NtlmV1ExtendedSessionSecurity) {
    const Built built = buildExample(1);
    ASSERT_FALSE(built.message.empty());
    EXPECT_EQ(toHex(field(built.message, kLm)), "aaaaaaaaaaaaaaaa" + std::string(32, '0'));
    EXPECT_EQ(toHex(field(built.message, kNt)), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    // This version exports no session base key, so no key is sent.
    EXPECT_TRUE(built.sessionBaseKey.empty());
    EXPECT_TRUE(field(built.message, kKey).empty());
    EXPECT_EQ(ntlm_test::getU32(built.message, 60), 0x62988255u);

    // The example's key exchange key, from the NTLMv1 session base key.
    Bytes keyInput = kServerChallenge;
    keyInput.insert(keyInput.end(), kClientChallenge.begin(), kClientChallenge.end());
    const Bytes baseKey = hex("d87262b0cde4b1cb7499becccdf10784");
    uint8_t keyExchangeKey[16];
    ntlm_crypto::hmacMD5(baseKey.data(), 16, keyInput.data(), 16, keyExchangeKey);
    EXPECT_EQ(toHex(keyExchangeKey, 16), "eb93429a8bd952f8b89c55b87f475edc");
    const Bytes exported(keyExchangeKey, keyExchangeKey + 16);
    EXPECT_EQ(toHex(deriveMagicKey(exported, kSigningMagic)), "60e799be5c72fc92922ae8ebe961fb8d");
}

TEST(NtlmVectors, NtlmV2ResponsesAndKeyExchange) {
    const Built built = buildExample(2, kTargetInfo);
    ASSERT_FALSE(built.message.empty());
    EXPECT_EQ(toHex(field(built.message, kLm)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    const Bytes nt = field(built.message, kNt);
    ASSERT_EQ(nt.size(), 16 + 28 + kTargetInfo.size() + 4);
    EXPECT_EQ(toHex(Bytes(nt.begin(), nt.begin() + 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(toHex(Bytes(nt.begin() + 16, nt.end())),
              "0101000000000000"
              "0000000000000000"
              "aaaaaaaaaaaaaaaa"
              "00000000" +
                  toHex(kTargetInfo) + "00000000");
    EXPECT_EQ(toHex(built.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(toHex(field(built.message, kKey)), "c5dad2544fc9799094ce1ce90bc9d03e");
    EXPECT_EQ(toHex(field(built.message, kDomain)), toHex(ntlm_test::unicode("DOMAIN")));
    EXPECT_EQ(toHex(field(built.message, kUser)), toHex(ntlm_test::unicode("USER")));
    EXPECT_EQ(toHex(field(built.message, kWorkstation)), toHex(ntlm_test::unicode("COMPUTER")));
}

// Signing and sealing keys of the random session key; the example's
// connection-oriented signature gives the HMAC that our per-message
// (datagram) signature must encrypt with MD5(sealing key + sequence).
TEST(NtlmVectors, NtlmV2SigningSealingAndSignature) {
    const Bytes signingKey = deriveMagicKey(kRandomSessionKey, kSigningMagic);
    const Bytes sealingKey = deriveMagicKey(kRandomSessionKey, kSealingMagic);
    EXPECT_EQ(toHex(signingKey), "4788dc861b4782f35d43fd98fe1a2d39");
    EXPECT_EQ(toHex(sealingKey), "59f600973cc4960a25480a7c196e4c58");

    const Bytes stream = keyStream(sealingKey, 26);
    EXPECT_EQ(toHex(xorBytes(kPlaintext, Bytes(stream.begin(), stream.begin() + 18))),
              "54e50165bf1936dc996020c1811b0f06fb5f");
    const Bytes mac = xorBytes(hex("7fb38ec5c55d4976"), Bytes(stream.begin() + 18, stream.end()));

    Bytes perMessageInput = sealingKey;
    perMessageInput.insert(perMessageInput.end(), 4, 0);  // sequence 0
    uint8_t perMessageKey[16];
    ntlm_crypto::md5(perMessageInput.data(), 20, perMessageKey);
    const Bytes checksum = xorBytes(mac, keyStream(Bytes(perMessageKey, perMessageKey + 16), 8));

    UniBuffer key(kRandomSessionKey.data(), 16);
    for (int version : {1, 2}) {
        const UniStr signature = MsNtlmCodec::computeSignature(version, key, 0xdeadbeef, 0,
                                                               ntlm_test::textOf(kPlaintext));
        EXPECT_EQ(std::string(signature.c_str()), "01000000" + toHex(checksum) + "00000000")
            << "version " << version;
    }
}

}  // namespace
