#include "callcontrol/sip/TlcRegClientLocalSIP.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "callcontrol/endpoint/TlcEndpoint.h"

namespace {

int randomPublicationId() {
    uint32_t value = 0;
    UniRand::fillSecure(&value, sizeof value);
    return static_cast<int>(value);
}

}  // namespace

TlcRegClientLocalSIP::TlcRegClientLocalSIP(TlcEndpoint* endpoint, UniTimerManager* timerManager)
    : TlcRegClientLocal(endpoint, timerManager),
      epid_(SIPRegistrationClient::newEpid()),
      publicationId_(randomPublicationId()) {}

UniStr TlcRegClientLocalSIP::toString() const {
    UniStr text = TlcRegClient::toString();
    std::lock_guard<UniMutex> guard(textMutex_);
    text += ", username: ";
    text += username_;
    text += ", domain: ";
    text += domain_;
    text += ", epid: ";
    text += epid_;
    return text;
}

void TlcRegClientLocalSIP::onEvent(EvEvent* event) {
    if (!isOwnTimerEvent(event)) return;
    UniStr account = getUsername();
    account += "@";
    account += getDomain();
    getLogger()->info("%s: Registration timer expired for %s", toString().c_str(), account.c_str());
    if (TlcEndpoint* endpoint = getEndpoint()) endpoint->gkRegister(this);
}

UniStr TlcRegClientLocalSIP::getUsername() const {
    std::lock_guard<UniMutex> guard(textMutex_);
    return username_;
}

UniStr TlcRegClientLocalSIP::getDomain() {
    std::lock_guard<UniMutex> guard(textMutex_);
    return domain_;
}

void TlcRegClientLocalSIP::setAccount(const UniStr& text) {
    std::lock_guard<UniMutex> guard(textMutex_);
    const int at = text.indexOf('@');
    if (at < 0) {
        username_ = text;
        return;
    }
    username_ = text.substring(0, at);
    domain_ = text.substring(at + 1);
}

void TlcRegClientLocalSIP::setDomain(const UniStr& domain) {
    std::lock_guard<UniMutex> guard(textMutex_);
    domain_ = domain;
}

UniStr TlcRegClientLocalSIP::getAccountText() const {
    std::lock_guard<UniMutex> guard(textMutex_);
    return accountText_;
}

void TlcRegClientLocalSIP::setAccountText(const UniStr& text) {
    std::lock_guard<UniMutex> guard(textMutex_);
    accountText_ = text;
}

UniStr TlcRegClientLocalSIP::getRegistrationText() const {
    std::lock_guard<UniMutex> guard(textMutex_);
    return registrationText_;
}

void TlcRegClientLocalSIP::setRegistrationText(const UniStr& text) {
    std::lock_guard<UniMutex> guard(textMutex_);
    registrationText_ = text;
}

UniStr TlcRegClientLocalSIP::getCallId() {
    std::lock_guard<UniMutex> guard(textMutex_);
    return callId_;
}

void TlcRegClientLocalSIP::setCallId(const UniStr& callId) {
    std::lock_guard<UniMutex> guard(textMutex_);
    callId_ = callId;
}

bool TlcRegClientLocalSIP::createSecurityContext(const UniStr& scheme, const UniStr& realm,
                                                 const UniStr& /*extra*/, const UniStr& targetName,
                                                 const UniStr& user, const UniStr& domain,
                                                 const UniStr& password) {
    return securityContext_.create(scheme, realm, targetName, user, domain, password);
}

void TlcRegClientLocalSIP::setGssapiData(const UniStr& data) {
    if (securityContext_.hasContext()) securityContext_.setInputToken(data);
}

void TlcRegClientLocalSIP::setOpaque(const UniStr& opaque) {
    if (securityContext_.hasContext()) securityContext_.setOpaque(opaque);
}

UniStr TlcRegClientLocalSIP::getOpaque() {
    return securityContext_.hasContext() ? securityContext_.getOpaque() : UniStr();
}

bool TlcRegClientLocalSIP::step() {
    return securityContext_.hasContext() && securityContext_.stepHandshake();
}

UniStr TlcRegClientLocalSIP::getRealm() {
    return securityContext_.getAuthRealm();
}

UniStr TlcRegClientLocalSIP::getTargetName() {
    return securityContext_.getAuthTargetName();
}

UniStr TlcRegClientLocalSIP::getGssapiData() {
    return securityContext_.hasContext() ? securityContext_.getToken() : UniStr();
}

bool TlcRegClientLocalSIP::hasGssapiDataToSend() {
    return securityContext_.hasContext() && securityContext_.getSendTokenFlag();
}

int TlcRegClientLocalSIP::getCnum() {
    return securityContext_.hasContext() ? securityContext_.getAuthSequenceNumber() : 0;
}

int TlcRegClientLocalSIP::nextCnum() {
    return securityContext_.hasContext() ? securityContext_.incrementAuthSequenceNumber() : 0;
}

UniStr TlcRegClientLocalSIP::signature(const UniStr& text) {
    if (text.length() > kMaxSignedBytes || !securityContext_.hasContext()) return UniStr();
    return securityContext_.signText(text);
}

void TlcRegClientLocalSIP::setContextFlag(bool on) {
    if (securityContext_.hasContext()) securityContext_.setSendTokenFlag(on);
}
