#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class AuthCertificate;

// The self-signed certificate that an endpoint without a configured one
// presents in every DTLS-SRTP call. The SDP fingerprint names a certificate,
// not a call, so one certificate serves every call of the endpoint until the
// parameters it was made with (key kind, common name) change. Making it (an
// RSA key takes tens to hundreds of milliseconds) is started when the
// endpoint starts, on a thread of its own, so that the first call normally
// finds it ready.
//
// Threads: any. One mutex guards the state; the key is made outside it, and
// a caller that needs the certificate while it is being made waits for it.
// The destructor waits for a certificate being made.
class TlcDtlsCertificate {
public:
    // Key kinds (TlcEpConfig::dtlsCertificateKey).
    static constexpr int KEY_ECDSA_P256 = 0;
    static constexpr int KEY_RSA_2048 = 1;
    static constexpr int kRsaBits = 2048;
    static constexpr int kValidityDays = 365;
    // The common name when the endpoint has no SIP alias.
    static constexpr const char* kDefaultCommonName = "dtls-srtp";

    struct Params {
        int key = KEY_ECDSA_P256;
        UniStr commonName;
        bool operator==(const Params& other) const {
            return key == other.key && commonName == other.commonName;
        }
    };

    TlcDtlsCertificate() = default;
    ~TlcDtlsCertificate();
    TlcDtlsCertificate(const TlcDtlsCertificate&) = delete;
    TlcDtlsCertificate& operator=(const TlcDtlsCertificate&) = delete;

    // Starts making a certificate for params on a thread of its own, unless
    // one for the same params is held or one is being made.
    void prepare(const Params& params);
    // The certificate for params (a reference for the caller): the one held,
    // the one being made (waited for), or one made now. Null when it could
    // not be made.
    AuthCertificate* get(const Params& params);
    // How many certificates were made (tests and diagnostics).
    int getMadeCount() const;

    // A new self-signed certificate for params (one reference), valid or not.
    static AuthCertificate* make(const Params& params);

private:
    void joinWorker(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool making_ = false;
    Params params_;
    UniRef<AuthCertificate> certificate_;
    std::thread worker_;
    int made_ = 0;
};
