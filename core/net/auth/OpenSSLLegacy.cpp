#include "net/auth/detail/OpenSSLLegacy.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include "base/logging/UniLogger.h"

namespace openssl_legacy {
namespace {

struct LegacyAlgorithms {
    EVP_MD* md4 = nullptr;
    EVP_CIPHER* desEcb = nullptr;
};

// Loads the providers and fetches the algorithms; the objects are never freed
// (other threads may be using them until the process ends).
LegacyAlgorithms load() {
    LegacyAlgorithms algorithms;
    UniLogger* logger = UniLogger::getLogger("libquenbinet.Ntlm");
    // Loading any provider explicitly switches off the implicit loading of
    // "default", which the rest of the process (TLS, digests) relies on.
    OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (defaultProvider == nullptr) logger->error("OpenSSL default provider could not be loaded.");
    if (legacyProvider == nullptr) {
        logger->error(
            "OpenSSL legacy provider could not be loaded: MD4 and DES are unavailable, NTLM "
            "authentication cannot be used.");
        ERR_clear_error();
        return algorithms;
    }
    algorithms.md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
    algorithms.desEcb = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (algorithms.md4 == nullptr) logger->error("OpenSSL has no MD4 digest.");
    if (algorithms.desEcb == nullptr) logger->error("OpenSSL has no DES-ECB cipher.");
    ERR_clear_error();
    return algorithms;
}

const LegacyAlgorithms& algorithms() {
    static const LegacyAlgorithms instance = load();  // thread-safe, once
    return instance;
}

}  // namespace

const EVP_MD* md4() {
    return algorithms().md4;
}
const EVP_CIPHER* desEcb() {
    return algorithms().desEcb;
}

}  // namespace openssl_legacy
