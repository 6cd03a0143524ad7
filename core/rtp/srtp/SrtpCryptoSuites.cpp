#include "rtp/srtp/SrtpCryptoSuites.h"

#include <strings.h>

namespace {

// One row per suite bit, lowest first; the index is the bit's position.
constexpr const char* kSuiteNames[] = {
    "NONE",                       // 1
    "AES_CM_128_HMAC_SHA1_80",    // 2
    "AES_CM_128_HMAC_SHA1_32",    // 4
    "F8_128_HMAC_SHA1_80",        // 8
    "SEED_CTR_128_HMAC_SHA1_80",  // 16
    "SEED_128_CCM_80",            // 32
    "SEED_128_GCM_96",            // 64
    "AES_192_CM_HMAC_SHA1_80",    // 128
    "AES_192_CM_HMAC_SHA1_32",    // 256
    "AES_256_CM_HMAC_SHA1_80",    // 512
    "AES_256_CM_HMAC_SHA1_32",    // 1024
    "AES_CBC_128",                // 2048
    "AES_CBC_192",                // 4096
    "AES_CBC_256",                // 8192
};
constexpr int kSuiteCount = sizeof(kSuiteNames) / sizeof(kSuiteNames[0]);

// The DTLS-SRTP protection-profile names (RFC 5764) of the keyed suites.
struct ProfileAlias {
    const char* name;
    int suite;
};
constexpr ProfileAlias kDtlsProfileNames[] = {
    {"SRTP_AES128_CM_SHA1_80", SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80},
    {"SRTP_AES128_CM_SHA1_32", SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32},
    {"SRTP_AES256_CM_SHA1_80", SrtpCryptoSuites::CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80},
    {"SRTP_AES256_CM_SHA1_32", SrtpCryptoSuites::CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32},
};

constexpr const char* kResultNames[] = {
    "CRYPTO_RES_OK",
    "CRYPTO_RES_ERR_UNSUPPORTED",
    "CRYPTO_RES_ERR_INTERNAL",
    "CRYPTO_RES_ERR_MISSING_KEYS",
    "CRYPTO_RES_ERR_BUF_OVERRUN",
    "CRYPTO_RES_ERR_AUTH_FAILED",
    "CRYPTO_RES_ERR_DUPLICATE",
};

}  // namespace

const char* SrtpCryptoSuites::cryptoSuiteName(int suite) {
    if (suite == CRYPTO_SUITE_UNKNOWN) return "UNKNOWN";
    for (int i = 0; i < kSuiteCount; ++i) {
        if (suite == (1 << i)) return kSuiteNames[i];
    }
    return "?";
}

int SrtpCryptoSuites::cryptoSuiteFromName(const char* name) {
    if (name == nullptr) return CRYPTO_SUITE_UNKNOWN;
    for (const ProfileAlias& alias : kDtlsProfileNames) {
        if (strcasecmp(name, alias.name) == 0) return alias.suite;
    }
    for (int i = 0; i < kSuiteCount; ++i) {
        if (strcasecmp(name, kSuiteNames[i]) == 0) return 1 << i;
    }
    return CRYPTO_SUITE_UNKNOWN;
}

UniStr SrtpCryptoSuites::cryptoSuitesToString(int mask) {
    if (mask == 0) return UniStr("UNKNOWN");
    UniStr text;
    const unsigned bits = static_cast<unsigned>(mask);
    for (int bit = 0; bit < 32; ++bit) {
        if ((bits & (1u << bit)) == 0) continue;
        if (!text.isEmpty()) text += ",";
        text += bit < kSuiteCount ? kSuiteNames[bit] : "?";
    }
    return text;
}

int SrtpCryptoSuites::strongestSuite(int mask) {
    const unsigned bits = static_cast<unsigned>(mask);
    if (bits == 0) return 0;
    return static_cast<int>(1u << (31 - __builtin_clz(bits)));
}

const char* SrtpCryptoSuites::resultName(int result) {
    if (result < 0 || result >= static_cast<int>(sizeof(kResultNames) / sizeof(kResultNames[0]))) {
        return "?";
    }
    return kResultNames[result];
}

const char* SrtpCryptoSuites::keyExchangeName(int code) {
    if (code >= 0 && code <= 3) return "KEY_EXCHANGE_UNKNOWN";
    if (code >= 128 && code <= 131) return "KEY_EXCHANGE_SDP";
    return "?";
}
