#pragma once

#include "base/text/UniStr.h"

// The SRTP vocabulary that the capability model, the SDP crypto attributes,
// DTLS-SRTP, the RTP session and the media-encryption events share: the
// crypto-suite bit set, the results of protect/unprotect and the key-exchange
// codes, each with its printable name. SrtpProcessor derives from this so that
// SrtpProcessor::cryptoSuiteName(...) reads naturally; code that only needs the
// names includes this light header.
struct SrtpCryptoSuites {
    // Crypto-suite bits; a suite mask is an int with any of them. Only the four
    // suites that libsrtp can key (2, 4, 512, 1024) carry keys in this system;
    // the others are known so they can be parsed, printed and negotiated away.
    static constexpr int CRYPTO_SUITE_UNKNOWN = 0;
    static constexpr int CRYPTO_SUITE_NONE = 1;
    static constexpr int CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 = 2;
    static constexpr int CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32 = 4;
    static constexpr int CRYPTO_SUITE_F8_128_HMAC_SHA1_80 = 8;
    static constexpr int CRYPTO_SUITE_SEED_CTR_128_HMAC_SHA1_80 = 16;
    static constexpr int CRYPTO_SUITE_SEED_128_CCM_80 = 32;
    static constexpr int CRYPTO_SUITE_SEED_128_GCM_96 = 64;
    static constexpr int CRYPTO_SUITE_AES_192_CM_HMAC_SHA1_80 = 128;
    static constexpr int CRYPTO_SUITE_AES_192_CM_HMAC_SHA1_32 = 256;
    static constexpr int CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80 = 512;
    static constexpr int CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32 = 1024;
    static constexpr int CRYPTO_SUITE_AES_CBC_128 = 2048;
    static constexpr int CRYPTO_SUITE_AES_CBC_192 = 4096;
    static constexpr int CRYPTO_SUITE_AES_CBC_256 = 8192;
    // The suites that can carry keys.
    static constexpr int CRYPTO_SUITES_KEYED =
        CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 | CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32 |
        CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80 | CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32;

    // Results of protectRtp, unprotectRtp, protectRtcp and unprotectRtcp.
    static constexpr int CRYPTO_RES_OK = 0;
    static constexpr int CRYPTO_RES_ERR_UNSUPPORTED = 1;
    static constexpr int CRYPTO_RES_ERR_INTERNAL = 2;
    static constexpr int CRYPTO_RES_ERR_MISSING_KEYS = 3;
    static constexpr int CRYPTO_RES_ERR_BUF_OVERRUN = 4;
    static constexpr int CRYPTO_RES_ERR_AUTH_FAILED = 5;
    static constexpr int CRYPTO_RES_ERR_DUPLICATE = 6;

    // Key-exchange codes (8 bits) reported as "keyExchangeType"; bit 1 is
    // reported as "keyExchangeSecure". 0..3 are unknown, 128..131 SDP crypto.
    static constexpr int KEY_EXCHANGE_UNKNOWN = 0;
    static constexpr int KEY_EXCHANGE_SDP = 128;
    static constexpr int KEY_EXCHANGE_SECURE_BIT = 2;

    // Name of one suite bit: "UNKNOWN" for 0, "?" for any other value not in
    // the table (including masks with several bits).
    static const char* cryptoSuiteName(int suite);
    // The bit of a suite name or DTLS-SRTP profile name ("SRTP_AES128_CM_SHA1_80"
    // ...), compared without regard to case; 0 for anything else (null too).
    static int cryptoSuiteFromName(const char* name);
    // "UNKNOWN" for 0, else the names of the set bits from the lowest up,
    // joined by "," without blanks; a bit above 8192 contributes "?".
    static UniStr cryptoSuitesToString(int mask);
    // The highest set bit of the mask (0 for an empty mask).
    static int strongestSuite(int mask);
    // "CRYPTO_RES_OK" ... "CRYPTO_RES_ERR_DUPLICATE", "?" for other codes.
    static const char* resultName(int result);
    // "KEY_EXCHANGE_UNKNOWN" (0..3), "KEY_EXCHANGE_SDP" (128..131), else "?".
    static const char* keyExchangeName(int code);
};
