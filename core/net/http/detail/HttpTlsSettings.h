#pragma once

#include <vector>

class AuthCertificate;
class AuthCertificateChecker;
class AuthSSPI;
class Url;
class UniStr;

namespace uni_detail {

// What the HTTP clients hand to every TLS context they create: the verify
// mode, an optional certificate checker and extra trusted roots. Holds one
// reference to the checker and to each root; copies share them.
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

    // For an "https" URL a new TLS client context (one reference for the
    // caller) named after the URL's host, configured with these settings;
    // null for every other scheme.
    AuthSSPI* createContext(const Url& url) const;

private:
    void releaseAll();

    int verifyMode_ = 0;
    AuthCertificateChecker* checker_ = nullptr;
    std::vector<AuthCertificate*> roots_;
};

// The host to connect to and to name in TLS: the URL's host without the
// brackets of an IPv6 literal.
UniStr connectHostOf(const Url& url);

}  // namespace uni_detail
