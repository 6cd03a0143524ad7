#pragma once

#include <vector>

#include "base/text/UniStr.h"

class AuthCertificate;
class AuthCertificateChecker;
class AuthSSPI;
class Url;

namespace uni_detail {

// What the HTTP clients hand to every TLS context they create: the verify
// mode, an optional certificate checker, extra trusted roots or one trust
// anchor in place of every root, and the name the server's certificate must
// carry when it is not the URL's host. Holds one reference to the checker, to
// each root and to the anchor; copies share them.
class HttpTlsSettings {
public:
    HttpTlsSettings() = default;
    HttpTlsSettings(const HttpTlsSettings& other);
    HttpTlsSettings& operator=(const HttpTlsSettings& other);
    ~HttpTlsSettings();

    int getVerifyMode() const { return verifyMode_; }
    void setVerifyMode(int mode) { verifyMode_ = mode; }
    AuthCertificateChecker* getChecker() const { return checker_; }
    // Keeps the checker (reference added) and releases the previous one.
    void setChecker(AuthCertificateChecker* checker);
    // Keeps the root (reference added); false for null.
    bool addTrustedRoot(AuthCertificate* root);
    // The one anchor the server's chain must end at (reference added; null
    // clears): the system's roots and the added ones are not consulted.
    void setTrustAnchor(AuthCertificate* anchor);
    AuthCertificate* getTrustAnchor() const { return anchor_; }
    // The name (or IP literal) the server's certificate must carry, and the
    // SNI name, in place of the URL's host; empty: the URL's host.
    void setPeerName(const UniStr& name);
    const UniStr& getPeerName() const { return peerName_; }

    // For an "https" URL a new TLS client context (one reference for the
    // caller) named after the URL's host, configured with these settings;
    // null for every other scheme.
    AuthSSPI* createContext(const Url& url) const;

private:
    void releaseAll();

    int verifyMode_ = 0;
    AuthCertificateChecker* checker_ = nullptr;
    std::vector<AuthCertificate*> roots_;
    AuthCertificate* anchor_ = nullptr;
    UniStr peerName_;
};

// The host to connect to and to name in TLS: the URL's host without the
// brackets of an IPv6 literal.
UniStr connectHostOf(const Url& url);

}  // namespace uni_detail
