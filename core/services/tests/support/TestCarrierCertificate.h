#pragma once

#include <string>

#include "base/text/UniStr.h"
#include "net/tls/AuthCertificate.h"

// A certificate made in the process (no key file, no openssl run) as the PEM
// text of a deployment's carrier certificate, for the tests that only need
// one to be attached.
inline const UniStr& testCarrierCertificatePem() {
    static const UniStr pem = [] {
        auto* made = new AuthCertificate(
            UniStr("tcs.example"), 1, 2, AuthCertificate::MIN_RSA_KEY_BITS,
            AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::KEX_ALGO_EC_KEY,
            AuthCertificate::CERT_FINGERPRINT_SHA256);
        UniStr text;
        made->toPem(text);
        made->release();
        return text;
    }();
    return pem;
}
