#include "sip/auth/SIPSecurityContext.h"

#include <mutex>

#include "net/auth/KerberosSecurityContext.h"
#include "net/tls/AuthSSPI.h"

namespace {

// Room for one signature text: NTLM's is 32 hexadecimal digits.
constexpr int kSignatureRoom = 512;

}  // namespace

SIPSecurityContext::SIPSecurityContext() = default;

SIPSecurityContext::~SIPSecurityContext() = default;

bool SIPSecurityContext::hasContext() {
    std::lock_guard<UniMutex> guard(mutex_);
    return ntlm_ || kerberos_ != nullptr;
}

bool SIPSecurityContext::create(const UniStr& scheme, const UniStr& realm, const UniStr& targetName,
                                const UniStr& user, const UniStr& domain, const UniStr& password) {
    std::lock_guard<UniMutex> guard(mutex_);
    ntlm_ = UniRef<AuthSSPI>();
    kerberos_.reset();
    isNtlm_ = scheme.equalsIgnoreCase("NTLM");
    if (isNtlm_) {
        ntlm_ = UniRef<AuthSSPI>::adopt(new AuthSSPI(AuthSSPI::ROLE_CLIENT, UniStr("NTLM"), realm,
                                                     UniStr(), targetName, user, domain, password));
    } else if (scheme.equalsIgnoreCase("Kerberos")) {
        kerberos_ =
            std::make_unique<KerberosSecurityContext>(realm, targetName, user, domain, password);
    } else {
        return false;
    }
    scheme_ = isNtlm_ ? UniStr("NTLM") : UniStr("Kerberos");
    realm_ = realm;
    targetName_ = targetName;
    inputToken_.clear();
    token_.clear();
    opaque_.clear();
    sendToken_ = false;
    return true;
}

void SIPSecurityContext::reset() {
    std::lock_guard<UniMutex> guard(mutex_);
    ntlm_ = UniRef<AuthSSPI>();
    kerberos_.reset();
    scheme_.clear();
    token_.clear();
    inputToken_.clear();
    sendToken_ = false;
}

void SIPSecurityContext::setInputToken(const UniStr& token) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!ntlm_ && kerberos_ == nullptr) return;
    inputToken_ = token;
}

bool SIPSecurityContext::stepHandshake() {
    std::lock_guard<UniMutex> guard(mutex_);
    UniStr produced;
    if (ntlm_) {
        if (inputToken_.isEmpty()) {
            // No server challenge yet: the answer announces us with empty
            // gssapi-data and the server's next challenge carries its own.
            token_.clear();
            return true;
        }
        ntlm_->setOpaque(opaque_);
        ntlm_->setChallenge(inputToken_);
        inputToken_.clear();
        if (!ntlm_->authenticate(nullptr)) return false;
        produced = ntlm_->getToken();
    } else if (kerberos_ != nullptr) {
        if (!inputToken_.isEmpty() && !kerberos_->setInputToken(inputToken_)) {
            inputToken_.clear();
            return false;
        }
        inputToken_.clear();
        if (!kerberos_->step()) return false;
        produced = kerberos_->getToken();
    } else {
        return false;
    }
    if (!produced.isEmpty() && !(produced == token_)) sendToken_ = true;
    if (!produced.isEmpty()) token_ = produced;
    return true;
}

UniStr SIPSecurityContext::getToken() {
    std::lock_guard<UniMutex> guard(mutex_);
    return token_;
}

void SIPSecurityContext::setOpaque(const UniStr& opaque) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!ntlm_ && kerberos_ == nullptr) return;
    opaque_ = opaque;
}

UniStr SIPSecurityContext::getOpaque() {
    std::lock_guard<UniMutex> guard(mutex_);
    return opaque_;
}

UniStr SIPSecurityContext::getScheme() {
    std::lock_guard<UniMutex> guard(mutex_);
    return scheme_;
}

UniStr SIPSecurityContext::getAuthRealm() {
    std::lock_guard<UniMutex> guard(mutex_);
    return (ntlm_ || kerberos_ != nullptr) ? realm_ : UniStr();
}

UniStr SIPSecurityContext::getAuthTargetName() {
    std::lock_guard<UniMutex> guard(mutex_);
    return (ntlm_ || kerberos_ != nullptr) ? targetName_ : UniStr();
}

int SIPSecurityContext::getAuthSequenceNumber() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (ntlm_) return ntlm_->getSequence();
    return kerberos_ != nullptr ? kerberos_->getSequence() : 0;
}

int SIPSecurityContext::incrementAuthSequenceNumber() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (ntlm_) return ntlm_->nextSequence();
    return kerberos_ != nullptr ? kerberos_->nextSequence() : 0;
}

bool SIPSecurityContext::getSendTokenFlag() {
    std::lock_guard<UniMutex> guard(mutex_);
    return sendToken_;
}

void SIPSecurityContext::setSendTokenFlag(bool on) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!ntlm_ && kerberos_ == nullptr) return;
    sendToken_ = on;
}

UniStr SIPSecurityContext::signText(const UniStr& text) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (ntlm_) {
        // Before the NTLM handshake has produced its session there is
        // nothing to sign with.
        if (token_.isEmpty()) return UniStr();
        char out[kSignatureRoom];
        const int length = ntlm_->sign(text.c_str(), text.length(), out, kSignatureRoom);
        return length > 0 ? UniStr(out, length) : UniStr();
    }
    return kerberos_ != nullptr ? kerberos_->sign(text) : UniStr();
}

UniStr SIPSecurityContext::signAndAdvance(const std::function<UniStr(int sequence)>& textFor,
                                          int* sequenceUsed) {
    std::lock_guard<UniMutex> guard(mutex_);
    const int sequence = getAuthSequenceNumber();
    if (sequenceUsed != nullptr) *sequenceUsed = sequence;
    const UniStr signature = signText(textFor(sequence));
    if (!signature.isEmpty()) incrementAuthSequenceNumber();
    return signature;
}
