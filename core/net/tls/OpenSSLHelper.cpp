#include "net/tls/OpenSSLHelper.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/thread/UniMutex.h"

namespace {

UniLogger* openSslLogger() {
    return UniLogger::getLogger("dedizezuvozav.OpenSSLHelper");
}

std::atomic<bool> initialized{false};

// Guards the flag so that concurrent first callers initialise once.
UniMutex& initMutex() {
    static UniMutex mutex;
    return mutex;
}

}  // namespace

bool OpenSSLHelper::initialize() {
    if (initialized.load(std::memory_order_acquire)) return true;
    std::lock_guard<UniMutex> guard(initMutex());
    if (initialized.load(std::memory_order_relaxed)) return true;
    // SSL, its error strings and every cipher and digest; OpenSSL 3 does its
    // own locking, so there are no callbacks to install.
    const uint64_t options = OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                             OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS;
    if (OPENSSL_init_ssl(options, nullptr) != 1) {
        openSslLogger()->error("SSL initialization failed.");
        return false;
    }
    initialized.store(true, std::memory_order_release);
    openSslLogger()->info("SSL initialized.");
    return true;
}

void OpenSSLHelper::deinitialize() {
    std::lock_guard<UniMutex> guard(initMutex());
    if (!initialized.load(std::memory_order_relaxed)) return;
    // OPENSSL_cleanup would make the library unusable for the rest of the
    // process; it runs by itself at exit.
    initialized.store(false, std::memory_order_release);
    openSslLogger()->info("SSL de-initialized.");
}

bool OpenSSLHelper::isInitialized() {
    return initialized.load(std::memory_order_acquire);
}
