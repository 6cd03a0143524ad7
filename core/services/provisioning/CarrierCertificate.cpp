#include "services/provisioning/CarrierCertificate.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "base/text/UniStrBuf.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpGet.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthSSPI.h"

namespace {

// The DER bytes of a base64 text, white space left out; empty when the text
// holds anything else.
UniStr derOfBase64(const UniStr& text) {
    UniStrBuf compact;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.charAt(i);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!base64) return UniStr();
        compact.append(c);
    }
    return DecoderBase64().decode(compact);
}

}  // namespace

CarrierCertificate::CarrierCertificate(const UniStr& setting, UniLogger* logger) {
    if (setting.trim().isEmpty()) return;
    auto* certificate = new AuthCertificate();
    bool loaded;
    if (setting.indexOf("-----BEGIN") >= 0) {
        loaded = certificate->loadFromBytes(setting.c_str(), setting.length(),
                                            AuthCertificate::CERT_ENC_X509_PEM);
    } else {
        const UniStr der = derOfBase64(setting);
        loaded = !der.isEmpty() && certificate->loadFromBytes(der.c_str(), der.length(),
                                                              AuthCertificate::CERT_ENC_X509_ASN);
    }
    if (loaded && certificate->isValid()) {
        certificate_ = certificate;
        return;
    }
    certificate->release();
    if (logger != nullptr) logger->error("The TCS certificate of the deployment does not read");
}

CarrierCertificate::~CarrierCertificate() {
    if (certificate_ != nullptr) certificate_->release();
}

bool CarrierCertificate::attachTo(HttpAction& request, const UniStr& peerName) const {
    if (certificate_ == nullptr) return false;
    request.setTlsVerifyMode(AuthSSPI::VERIFY_STANDARD);
    request.setTrustAnchor(certificate_);
    request.setPeerName(peerName);
    return true;
}

bool CarrierCertificate::attachTo(HttpGet& download) const {
    if (certificate_ == nullptr) return false;
    download.setTlsVerifyMode(AuthSSPI::VERIFY_STANDARD);
    download.setTrustAnchor(certificate_);
    return true;
}
