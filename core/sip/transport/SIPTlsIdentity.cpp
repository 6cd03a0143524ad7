#include "sip/transport/SIPTlsIdentity.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/text/UniStrBuf.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthSSPI.h"
#include "sip/message/SIPMessage.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

constexpr int kRandomAlphabetSize = 62;
// "sips:" + 15 characters, then "@": the fallback URI's user part.
constexpr int kFallbackAtLength = 20;

// 0-9, A-Z, a-z picked by a random byte modulo 62.
char randomCharacter() {
    const int pick = UniRand::getInstance()->getByte() % kRandomAlphabetSize;
    if (pick < 10) return static_cast<char>('0' + pick);
    if (pick < 36) return static_cast<char>('A' + pick - 10);
    return static_cast<char>('a' + pick - 36);
}

// The SIP domain of a subjectAltName URI: the text after the first ":" up to
// the next ":" or ";" or the end.
UniStr uriDomain(const UniStr& uri) {
    const int colon = uri.indexOf(':');
    if (colon < 0) return UniStr();
    const int from = colon + 1;
    int end = uri.indexOfAny(":;", from);
    if (end < 0) end = uri.length();
    return uri.substring(from, end - from);
}

}  // namespace

SIPTlsIdentity::SIPTlsIdentity(unsigned options)
    : logger_(UniLogger::getLogger("libquenbitsip.SIPManager")), options_(options) {}

SIPTlsIdentity::~SIPTlsIdentity() {
    uniReleaseAndClear(ownCertificate_);
    uniReleaseAndClear(trustedRoot_);
}

void SIPTlsIdentity::setTrustedRoot(AuthCertificate* root) {
    std::lock_guard<UniMutex> guard(certificateMutex_);
    if (root != nullptr) root->addRef();
    uniReleaseAndClear(trustedRoot_);
    trustedRoot_ = root;
}

// --- the certificate we present ----------------------------------------------------

AuthCertificate* SIPTlsIdentity::serverCertificate(AuthCertificate* endpointCertificate,
                                                   const UniStr& commonName) {
    if (endpointCertificate != nullptr) {
        endpointCertificate->addRef();
        return endpointCertificate;
    }
    std::lock_guard<UniMutex> guard(certificateMutex_);
    if (ownCertificate_ == nullptr) {
        // Made once for the manager's life: a key per connection would cost
        // the accept thread a key generation for every peer that knocks.
        const int serial = UniRand::getInstance()->getRange(0, 2147483647);
        logger_->info("Creating new TLS certificate, ID=\"%s\" serial=%d.", commonName.c_str(),
                      serial);
        auto* made =
            new AuthCertificate(commonName, serial, kCertificateValidityDays, kCertificateKeyBits,
                                AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::KEX_ALGO_RSA,
                                AuthCertificate::CERT_FINGERPRINT_SHA256);
        if (!made->isValid() || made->getPrivateKey() == nullptr) {
            logger_->error("Cannot create the TLS certificate \"%s\".", commonName.c_str());
            made->release();
            return nullptr;
        }
        ownCertificate_ = made;
    }
    ownCertificate_->addRef();
    return ownCertificate_;
}

UniStr SIPTlsIdentity::buildCertificateSipUri(bool runsRegistrar, const UniStr& localAddressText,
                                              const UniStr& localSipsUri) {
    if (runsRegistrar) return UniStr("sip:") + localAddressText;
    UniStr text = localSipsUri;
    if (text.length() <= kMaxCommonNameLength) return text;

    UniLogger* logger = UniLogger::getLogger("libquenbitsip.SIPManager");
    const int colon = text.indexOf(':');
    const int at = text.lastIndexOf('@');
    const int keep =
        colon >= 0 && at > colon ? kMaxCommonNameLength - 1 - colon - (text.length() - at) : -1;
    if (keep >= 8) {
        // Keep scheme and host, randomise the user part to fit.
        UniStr cut = text.substring(0, colon + 1);
        for (int i = 0; i < keep; ++i) cut += randomCharacter();
        cut += text.substring(at);
        text = cut;
        logger->warn("Randomized user part in SIP URI \"%s\" for X.509 certificate.", text.c_str());
    }
    if (text.length() > kMaxCommonNameLength) {
        UniStr made("sips:");
        while (made.length() < kMaxCommonNameLength) {
            made += randomCharacter();
            if (made.length() == kFallbackAtLength && made.length() < kMaxCommonNameLength) {
                made += '@';
            }
        }
        text = made;
        logger->warn("Randomized SIP URI \"%s\" for X.509 certificate.", text.c_str());
    }
    return text;
}

// --- accepted connections ------------------------------------------------------------

AuthSSPI* SIPTlsIdentity::acceptTls(DSocketTCPClient* socket, AuthCertificate* certificate) {
    if (socket == nullptr) return nullptr;
    auto* context = new AuthSSPI(AuthSSPI::ROLE_SERVER, "", "", "", "", "", "", "");
    context->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
    context->setCertificate(certificate);
    if ((options_ & OPT_CHECK_CLIENT) != 0) {
        context->setRequestPeerCertificate(true);
        std::lock_guard<UniMutex> guard(certificateMutex_);
        if (trustedRoot_ != nullptr) context->addTrustedCertificate(trustedRoot_);
    }
    socket->setTLSContext(context);
    if (!context->authenticate(socket)) {
        logger_->error("Disconnecting incoming TLS connection %s (cause = \"%s\")",
                       socket->toString().c_str(), context->getLastErrorText());
        socket->disconnect();
        socket->setTLSContext(nullptr);
        context->release();
        return nullptr;
    }
    return context;
}

bool SIPTlsIdentity::examineClient(AuthSSPI* context, SIPRFC2616Connection* connection,
                                   const UniStr& remoteText) {
    if ((options_ & OPT_CHECK_CLIENT) == 0 || context == nullptr || connection == nullptr) {
        return true;
    }
    AuthCertificate* certificate = context->getPeerCertificate();
    if (certificate != nullptr) {
        UniStrList domains;
        if (context->isPeerCertificateVerified()) {
            collectCertificateSipDomains(certificate, domains);
        } else {
            // Anyone can write any name into a certificate of their own; only
            // a chain we trust may vouch for SIP domains and alias decisions.
            logger_->error(
                "RFC-5922: TLS client certificate from %s is not verified; its SIP "
                "domains are ignored.",
                remoteText.c_str());
        }
        connection->setSipDomains(domains);
        if (domains.isEmpty()) {
            logger_->error("RFC-5922: No SIP domains in TLS client certificate from %s.",
                           remoteText.c_str());
        }
        certificate->release();
        return true;
    }
    const bool required = (options_ & OPT_REQUIRE_CLIENT_CERT) != 0;
    const UniStr text = UniStr("RFC-5922: No TLS client certificate from ") + remoteText + ".";
    if (required) {
        logger_->error("%s", text.c_str());
        logger_->error("RFC-5922: Closing newly accepted TLS connection from %s.",
                       remoteText.c_str());
        return false;
    }
    logger_->info("%s", text.c_str());
    return true;
}

// --- outgoing connections ------------------------------------------------------------

int SIPTlsIdentity::checkServer(AuthSSPI* context, SIPRFC2616Connection* connection,
                                const UniStr& address, int port, SIPMessage* message,
                                const UniStr* aus) {
    if ((options_ & OPT_CHECK_SERVER) == 0 || connection == nullptr) return 0;
    bool close = false;
    AuthCertificate* certificate = context != nullptr ? context->getPeerCertificate() : nullptr;
    if (certificate != nullptr) {
        UniStrList domains;
        collectCertificateSipDomains(certificate, domains);
        connection->setSipDomains(domains);
        certificate->release();
        if (domains.isEmpty()) {
            logger_->error("RFC-5922: No SIP domains in TLS server certificate from %s:%d.",
                           address.c_str(), port);
        }
        if (aus == nullptr || message == nullptr || !message->isRequest()) {
            UniStrBuf summary;
            if (message != nullptr) message->getSummary(summary);
            const UniStr ausText = aus != nullptr ? UniStr("\"") + *aus + "\"" : UniStr("NULL");
            logger_->warn("RFC-5922: New client TLS connection opened when sending: %s, AUS=%s",
                          summary.c_str(), ausText.c_str());
            close = true;
        } else if (!domains.containsNoCase(*aus)) {
            logger_->error("RFC-5922: TLS server certificate from %s:%d does not match AUS \"%s\".",
                           address.c_str(), port, aus->c_str());
            close = (options_ & OPT_REQUIRE_AUS_MATCH) != 0;
        }
    } else {
        if (aus != nullptr) {
            logger_->error("RFC-5922: No TLS server certificate from %s:%d, AUS: \"%s\".",
                           address.c_str(), port, aus->c_str());
        } else {
            logger_->error("RFC-5922: No TLS server certificate from %s:%d, AUS: NULL.",
                           address.c_str(), port);
        }
        close = (options_ & OPT_REQUIRE_SERVER_CERT) != 0;
    }
    if (!close) return 0;
    logger_->error("RFC-5922: Closing newly created TLS connection toward %s:%d.", address.c_str(),
                   port);
    connection->disconnect();
    return SEND_REFUSED;
}

// --- certificates ----------------------------------------------------------------------

void SIPTlsIdentity::collectCertificateSipDomains(const AuthCertificate* certificate,
                                                  UniStrList& list) const {
    list.clear();
    if (certificate == nullptr) return;
    const bool debug = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    const bool sipsAndUsers = (options_ & OPT_SIPS_AND_USER_URIS) != 0;

    const UniStrList uris = certificate->getSubjectAltNames(AuthCertificate::SAN_URI);
    for (int i = 0; i < uris.size(); ++i) {
        const UniStr& uri = uris.get(i);
        if (!uri.toLowerCase().startsWith("sip:")) {
            if (!sipsAndUsers) {
                if (debug)
                    logger_->debug("RFC-5922: URI[%d]: Not a SIP URI (\"%s\").", i, uri.c_str());
                continue;
            }
            if (!uri.toLowerCase().startsWith("sips:")) {
                if (debug) {
                    logger_->debug("RFC-5922: URI[%d]: Not a SIPS URI (\"%s\").", i, uri.c_str());
                }
                continue;
            }
        }
        if (uri.indexOf('@') >= 0 && !sipsAndUsers) {
            if (debug)
                logger_->debug("RFC-5922: URI[%d]: Not a SIP domain (\"%s\").", i, uri.c_str());
            continue;
        }
        const UniStr domain = uriDomain(uri);
        if (domain.isEmpty()) {
            logger_->error("RFC-5922: URI[%d]: SIP domain is invalid (\"%s\").", i, uri.c_str());
            continue;
        }
        if (debug) {
            logger_->debug("RFC-5922:: URI[%d]: SIP domain is \"%s\" (original URI: \"%s\").", i,
                           domain.c_str(), uri.c_str());
        }
        list.add(domain);
    }

    const UniStrList names = certificate->getSubjectAltNames(AuthCertificate::SAN_DNS);
    if (!list.isEmpty()) {
        if (debug) {
            for (int i = 0; i < names.size(); ++i) {
                logger_->debug("RFC-5922: DNS[%d] (ignored): \"%s\".", i, names.get(i).c_str());
            }
        }
    } else {
        if (debug) logger_->debug("RFC-5922:: No valid URI found.");
        for (int i = 0; i < names.size(); ++i) {
            if (debug) {
                logger_->debug("RFC-5922: DNS[%d]: SIP domain is \"%s\".", i, names.get(i).c_str());
            }
            list.add(names.get(i));
        }
    }

    const UniStr commonName = certificate->getCommonName();
    if (certificate->getSubjectAltNameCount() == 0) {
        if (debug) logger_->debug("RFC-5922: subjectAltName not found.");
        if ((options_ & OPT_CN_AS_DOMAIN) != 0) {
            if (!commonName.isEmpty()) {
                if (debug)
                    logger_->debug("RFC-5922: CN: SIP domain is \"%s\".", commonName.c_str());
                list.add(commonName);
            }
        } else if (debug) {
            logger_->debug("RFC-5922: Ignoring CN (because of configuration).");
        }
    } else if (debug) {
        logger_->debug("RFC-5922: CN (ignored): \"%s\".", commonName.c_str());
    }
}
