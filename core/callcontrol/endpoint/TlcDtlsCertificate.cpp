#include "callcontrol/endpoint/TlcDtlsCertificate.h"

#include <utility>

#include "base/math/UniRand.h"
#include "net/tls/AuthCertificate.h"

TlcDtlsCertificate::~TlcDtlsCertificate() {
    std::unique_lock<std::mutex> lock(mutex_);
    joinWorker(lock);
}

void TlcDtlsCertificate::joinWorker(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !making_; });
    if (!worker_.joinable()) return;
    std::thread finished = std::move(worker_);
    lock.unlock();
    finished.join();
    lock.lock();
}

AuthCertificate* TlcDtlsCertificate::make(const Params& params) {
    const long serial = static_cast<long>(UniRand::getInstance()->getInt() & 0x7FFFFFFF);
    const UniStr commonName =
        params.commonName.isEmpty() ? UniStr(kDefaultCommonName) : params.commonName;
    const bool rsa = params.key == KEY_RSA_2048;
    // Signed and fingerprinted with SHA-256; a far end's SHA-1 fingerprint
    // is still checked when that is all it has.
    return new AuthCertificate(
        commonName, serial, kValidityDays, kRsaBits, AuthCertificate::CERT_ENC_X509_ASN,
        rsa ? AuthCertificate::KEX_ALGO_RSA : AuthCertificate::KEX_ALGO_EC_KEY,
        AuthCertificate::CERT_FINGERPRINT_SHA256);
}

void TlcDtlsCertificate::prepare(const Params& params) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (making_ || (certificate_ && params_ == params)) return;
    joinWorker(lock);
    if (making_ || (certificate_ && params_ == params)) return;
    making_ = true;
    params_ = params;
    certificate_.reset();
    worker_ = std::thread([this, params] {
        auto made = UniRef<AuthCertificate>::adopt(make(params));
        std::lock_guard<std::mutex> guard(mutex_);
        ++made_;
        if (params_ == params && made->isValid()) certificate_ = std::move(made);
        making_ = false;
        changed_.notify_all();
    });
}

AuthCertificate* TlcDtlsCertificate::get(const Params& params) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !making_; });
    if (!certificate_ || !(params_ == params)) {
        // Made here, on the caller's thread; other callers wait for it.
        making_ = true;
        params_ = params;
        certificate_.reset();
        lock.unlock();
        auto made = UniRef<AuthCertificate>::adopt(make(params));
        lock.lock();
        ++made_;
        making_ = false;
        changed_.notify_all();
        // A certificate that is not valid is handed out once (the caller
        // refuses the policy) and never kept.
        if (!made->isValid()) return made.release();
        certificate_ = std::move(made);
    }
    UniRef<AuthCertificate> copy = certificate_;
    return copy.release();
}

int TlcDtlsCertificate::getMadeCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return made_;
}
