#include "net/http/detail/HttpTlsSettings.h"

#include <cstring>

#include "base/text/UniStr.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthCertificateChecker.h"
#include "net/tls/AuthSSPI.h"
#include "net/uri/Url.h"

namespace uni_detail {

HttpTlsSettings::HttpTlsSettings(const HttpTlsSettings& other) {
    *this = other;
}

HttpTlsSettings& HttpTlsSettings::operator=(const HttpTlsSettings& other) {
    if (this == &other) return *this;
    setChecker(other.checker_);
    for (AuthCertificate* root : other.roots_) root->addRef();
    for (AuthCertificate* root : roots_) root->release();
    roots_ = other.roots_;
    setTrustAnchor(other.anchor_);
    peerName_ = other.peerName_;
    verifyMode_ = other.verifyMode_;
    return *this;
}

HttpTlsSettings::~HttpTlsSettings() {
    releaseAll();
}

void HttpTlsSettings::releaseAll() {
    setChecker(nullptr);
    for (AuthCertificate* root : roots_) root->release();
    roots_.clear();
    setTrustAnchor(nullptr);
}

void HttpTlsSettings::setChecker(AuthCertificateChecker* checker) {
    if (checker != nullptr) checker->addRef();
    AuthCertificateChecker* previous = checker_;
    checker_ = checker;
    if (previous != nullptr) previous->release();
}

bool HttpTlsSettings::addTrustedRoot(AuthCertificate* root) {
    if (root == nullptr) return false;
    root->addRef();
    roots_.push_back(root);
    return true;
}

void HttpTlsSettings::setTrustAnchor(AuthCertificate* anchor) {
    if (anchor != nullptr) anchor->addRef();
    AuthCertificate* previous = anchor_;
    anchor_ = anchor;
    if (previous != nullptr) previous->release();
}

void HttpTlsSettings::setPeerName(const UniStr& name) {
    peerName_ = name;
}

UniStr connectHostOf(const Url& url) {
    const char* host = url.getHost();
    const size_t length = std::strlen(host);
    // An IPv6 literal keeps its brackets in the URL only.
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
        return UniStr(host + 1, static_cast<int>(length - 2));
    }
    return UniStr(host);
}

AuthSSPI* HttpTlsSettings::createContext(const Url& url) const {
    if (std::strcmp(url.getScheme(), "https") != 0) return nullptr;
    // A TLS client context for the URL's host, or for the name the caller
    // knows the server by: the name is what the server's certificate must
    // carry.
    const UniStr name = peerName_.isEmpty() ? connectHostOf(url) : peerName_;
    auto* context = new AuthSSPI(AuthSSPI::ROLE_CLIENT, UniStr(), UniStr(), name, UniStr(),
                                 UniStr(), UniStr(), UniStr());
    context->setVerifyMode(verifyMode_);
    if (checker_ != nullptr) context->setCertificateChecker(checker_);
    if (anchor_ != nullptr) {
        // A context whose anchor cannot be installed trusts nothing.
        context->setTrustAnchor(anchor_);
    } else {
        for (AuthCertificate* root : roots_) context->addTrustedCertificate(root);
    }
    return context;
}

}  // namespace uni_detail
