#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "NtlmTestSupport.h"
#include "base/container/UniBuffer.h"
#include "net/auth/CRC32.h"
#include "net/auth/DESBlock.h"
#include "net/auth/MD4.h"
#include "net/auth/MD5.h"
#include "net/auth/RC4.h"
#include "net/auth/detail/NtlmCrypto.h"

namespace {

using ntlm_test::Bytes;
using ntlm_test::hex;
using ntlm_test::toHex;

std::string md5Hex(const std::string& text) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, text.data(), static_cast<unsigned>(text.size()));
    unsigned char digest[16];
    MD5Final(digest, &context);
    return toHex(digest, 16);
}

Bytes randomBytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

struct DigestCase {
    const char* input;
    const char* digest;
};

const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

TEST(MD5, Rfc1321Suite) {
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {kDigits80.c_str(), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.input), c.digest) << c.input;
}

// Every length around the block and padding boundaries, fed in uneven pieces,
// against OpenSSL's MD5.
TEST(MD5, MatchesOpenSslAcrossBlockBoundariesAndSplits) {
    std::mt19937 rng(7);
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        const Bytes data = randomBytes(rng, length);
        unsigned char expected[16];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected, &n, EVP_md5(), nullptr), 1);

        MD5Context context;
        MD5Init(&context);
        size_t pos = 0;
        while (pos < length) {
            const size_t piece = std::min<size_t>(length - pos, 1 + rng() % 70);
            MD5Update(&context, data.data() + pos, static_cast<unsigned>(piece));
            pos += piece;
        }
        unsigned char digest[16];
        MD5Final(digest, &context);
        EXPECT_EQ(toHex(digest, 16), toHex(expected, 16)) << "length " << length;
    }
}

TEST(MD5, FinalWipesTheContext) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, "secret password", 15);
    unsigned char digest[16];
    MD5Final(digest, &context);
    const auto* raw = reinterpret_cast<const unsigned char*>(&context);
    for (size_t i = 0; i < sizeof(context); ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(MD4, Rfc1320Suite) {
    const DigestCase cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {kDigits80.c_str(), "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) {
        unsigned char digest[16];
        ASSERT_TRUE(computeMD4(c.input, static_cast<int>(std::strlen(c.input)), digest));
        EXPECT_EQ(toHex(digest, 16), c.digest) << c.input;
    }
    UniBuffer input("abc", 3);
    UniBuffer* digest = computeMD4(input);
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(toHex(*digest), "a448017aaf21d8525fc10ae87aa6729d");
    digest->release();

    unsigned char out[16];
    EXPECT_FALSE(computeMD4(nullptr, 4, out));
    EXPECT_FALSE(computeMD4("abc", -1, out));
}

TEST(CRC32, CheckValuesTable) {
    const struct {
        const char* input;
        uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {"", 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(computeCRC32(c.input, static_cast<int>(std::strlen(c.input))), c.crc) << c.input;
    }
    EXPECT_EQ(computeCRC32(nullptr, 5), 0u);
    EXPECT_EQ(computeCRC32("abc", -1), 0u);
}

Bytes rc4(const Bytes& key, const Bytes& data) {
    RC4State state;
    UniBuffer keyBuffer(key.data(), static_cast<int>(key.size()));
    UniBuffer dataBuffer(data.data(), static_cast<int>(data.size()));
    UniBuffer* out = rc4Process(state, keyBuffer, dataBuffer);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    Bytes result = ntlm_test::bytesOf(*out);
    out->release();
    return result;
}

// RFC 6229 key streams (encrypting zeros) at offsets 0 and 16, and the classic
// text examples.
TEST(RC4, Rfc6229AndTextVectors) {
    const struct {
        const char* key;
        const char* stream0to31;
    } streams[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8 6982944f18fc82d589c403a47a0d0919"},
        {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a8 8263efdb45c4a18684ef87e6b19e5b09"},
        {"0102030405060708090a0b0c0d0e0f10",
         "9ac7cc9a609d1ef7b2932899cde41b97 5248c4959014126a6e8a84f11d1a9e1c"},
    };
    for (const auto& s : streams) {
        EXPECT_EQ(toHex(rc4(hex(s.key), Bytes(32, 0))), toHex(hex(s.stream0to31))) << s.key;
    }
    const auto bytes = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    EXPECT_EQ(toHex(rc4(bytes("Key"), bytes("Plaintext"))), "bbf316e8d940af0ad3");
    EXPECT_EQ(toHex(rc4(bytes("Wiki"), bytes("pedia"))), "1021bf0420");
    EXPECT_EQ(toHex(rc4(bytes("Secret"), bytes("Attack at dawn"))), "45a01f645fc35b383552544b9bf5");
}

TEST(RC4, StateContinuesAndRawFormMatches) {
    const Bytes key = hex("0102030405");
    const Bytes whole = rc4(key, Bytes(32, 0));
    UniBuffer keyBuffer(key.data(), 5);
    RC4State state;
    unsigned char first[16] = {};
    unsigned char second[16] = {};
    ASSERT_TRUE(rc4Process(state, keyBuffer, 16, first, first));  // in place
    // The second call continues the key stream; the key is not used again.
    UniBuffer otherKey("zz", 2);
    ASSERT_TRUE(rc4Process(state, otherKey, 16, second, second));
    EXPECT_EQ(toHex(first, 16) + toHex(second, 16), toHex(whole));

    // A fresh state gives the same output for the same key and data.
    EXPECT_EQ(rc4(key, Bytes(32, 0)), whole);
    // A one-byte key is that byte repeated over the whole schedule.
    EXPECT_EQ(rc4(Bytes{0x42}, Bytes(40, 0)), rc4(Bytes(256, 0x42), Bytes(40, 0)));
}

TEST(RC4, EmptyKeyIsRefused) {
    RC4State state;
    UniBuffer empty(0);
    UniBuffer data("abc", 3);
    EXPECT_EQ(rc4Process(state, empty, data), nullptr);
    unsigned char out[3] = {1, 2, 3};
    EXPECT_FALSE(rc4Process(state, empty, 3, "abc", out));
    EXPECT_EQ(out[0], 1);
    EXPECT_FALSE(state.keyed);
    UniBuffer key("k", 1);
    EXPECT_FALSE(rc4Process(state, key, -1, "abc", out));
}

// Random keys and lengths against OpenSSL's RC4 (legacy provider).
TEST(RC4, MatchesOpenSsl) {
    unsigned char digest[16];
    ASSERT_TRUE(computeMD4("", 0, digest));  // loads the legacy provider, which has RC4
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    ASSERT_NE(cipher, nullptr);
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        const Bytes key = randomBytes(rng, 16);  // the OpenSSL cipher's fixed key length
        const Bytes data = randomBytes(rng, 1 + rng() % 300);
        Bytes expected(data.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        ASSERT_EQ(EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr), 1);
        ASSERT_EQ(
            EVP_EncryptUpdate(ctx, expected.data(), &n, data.data(), static_cast<int>(data.size())),
            1);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(rc4(key, data), expected);
    }
    EVP_CIPHER_free(cipher);
}

TEST(DESBlock, KnownAnswers) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // variable plaintext
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // variable key
        // The parity bits are set by the helper, so a key without them works.
        {"123456789abcdef0", "0123456789abcdef", ""},
    };
    for (const auto& c : cases) {
        const Bytes key = hex(c.key);
        const Bytes plain = hex(c.plain);
        unsigned char out[8];
        ASSERT_TRUE(desEncryptBlock(key.data(), plain.data(), out)) << c.key;
        if (*c.cipher != 0) {
            EXPECT_EQ(toHex(out, 8), c.cipher) << c.key;
        } else {
            Bytes fixed = key;
            for (auto& b : fixed) b ^= 1;  // flips only the parity bits
            unsigned char other[8];
            ASSERT_TRUE(desEncryptBlock(fixed.data(), plain.data(), other));
            EXPECT_EQ(toHex(out, 8), toHex(other, 8));
        }
    }
}

TEST(HmacMD5, MatchesRfc2202AndOpenSsl) {
    uint8_t mac[16];
    const Bytes key1(16, 0x0b);
    ntlm_crypto::hmacMD5(key1.data(), 16, "Hi There", 8, mac);
    EXPECT_EQ(toHex(mac, 16), "9294727a3638bb1c13f48ef8158bfc9d");
    ntlm_crypto::hmacMD5("Jefe", 4, "what do ya want for nothing?", 28, mac);
    EXPECT_EQ(toHex(mac, 16), "750c783e6ab0b503eaa86e310a5db738");

    std::mt19937 rng(3);
    for (size_t keyLength : {0, 16, 64, 65, 80}) {
        const Bytes key = randomBytes(rng, keyLength);
        const Bytes data = randomBytes(rng, 100);
        unsigned char expected[16];
        unsigned int n = 0;
        ASSERT_NE(HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(),
                       data.size(), expected, &n),
                  nullptr);
        ntlm_crypto::hmacMD5(key.data(), static_cast<int>(key.size()), data.data(), 100, mac);
        EXPECT_EQ(toHex(mac, 16), toHex(expected, 16)) << "key length " << keyLength;
    }
}

// Several threads reach MD4 and DES at once; run alone (as ctest does) this is
// also the first use, which loads the provider.
TEST(DigestCipherThreads, ConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    const Bytes key = hex("133457799bbcdff1");
    const Bytes plain = hex("0123456789abcdef");
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                unsigned char digest[16];
                unsigned char block[8];
                if (!computeMD4("abc", 3, digest) ||
                    toHex(digest, 16) != "a448017aaf21d8525fc10ae87aa6729d" ||
                    !desEncryptBlock(key.data(), plain.data(), block) ||
                    toHex(block, 8) != "85e813540f0ab405") {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Without OpenSSL's legacy provider MD4 and DES fail cleanly. The check runs
// in a fresh process (re-executed, so nothing is loaded yet) that points
// OpenSSL at an empty module folder.
TEST(OpenSslLegacy, MissingProviderFailsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("OPENSSL_MODULES", "/nonexistent-openssl-modules", 1);
            unsigned char digest[16];
            unsigned char block[8] = {};
            const bool md4 = computeMD4("abc", 3, digest);
            const bool des = desEncryptBlock(block, block, block);
            std::_Exit(!md4 && !des ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
