#include "callcontrol/sip/TlcRegClientRemoteSIP.h"

#include <mutex>

#include "callcontrol/sip/SIPAuthServer.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcGatekeeperRegistrationRequestSIP.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPMessage.h"
#include "sip/transport/SIPRFC2616Connection.h"

TlcRegClientRemoteSIP::TlcRegClientRemoteSIP(TlcEndpointSIP* endpoint,
                                             SIPAuthServerConfig* authConfig,
                                             UniTimerManager* timerManager)
    : TlcRegClientRemote(endpoint, timerManager), sipEndpoint_(endpoint) {
    if (authConfig != nullptr) {
        authenticator_ = std::make_unique<SIPAuthServer>(
            authConfig, endpoint != nullptr ? endpoint->getClock() : nullptr);
    }
}

TlcRegClientRemoteSIP::~TlcRegClientRemoteSIP() = default;

UniRef<SIPMessage> TlcRegClientRemoteSIP::currentMessage() const {
    UniRef<TlcGatekeeperRegistrationRequest> request =
        UniRef<TlcGatekeeperRegistrationRequest>::adopt(getLastRequest());
    auto* sip = dynamic_cast<TlcGatekeeperRegistrationRequestSIP*>(request.get());
    return sip != nullptr ? sip->requestRef() : UniRef<SIPMessage>();
}

UniStr TlcRegClientRemoteSIP::toString() const {
    UniStr text = TlcRegClientRemote::toString();
    text += ", binding[";
    text += getBinding();
    text += "]";
    return text;
}

void TlcRegClientRemoteSIP::setLastRequest(TlcGatekeeperRegistrationRequest* request) {
    int oldId = -1;
    int newId = -1;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (UniRef<SIPMessage> old = currentMessage()) oldId = old->getConnectionId();
        auto* sip = dynamic_cast<TlcGatekeeperRegistrationRequestSIP*>(request);
        if (sip != nullptr && sip->requestRef()) newId = sip->requestRef()->getConnectionId();
        if (newId >= 0) previousConnectionId_.store(oldId);
        TlcRegClientRemote::setLastRequest(request);
    }
    // Outside the mutex: the manager takes its own locks.
    if (oldId == newId || sipEndpoint_ == nullptr) return;
    SIPManager* manager = sipEndpoint_->getSipManager();
    if (manager == nullptr) return;
    if (oldId >= 0) manager->setLRUTimeoutPolicy(oldId, true);
    if (newId >= 0) manager->setLRUTimeoutPolicy(newId, false);
}

UniStr TlcRegClientRemoteSIP::getBinding() const {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getContactURI().toString() : UniStr();
}

UniStr TlcRegClientRemoteSIP::getAlias() const {
    return TlcGatekeeperRegistrationRequestSIP::addressOfRecord(currentMessage().get());
}

TlcAliasList TlcRegClientRemoteSIP::getAliases() const {
    TlcAliasList list;
    list.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, getAlias()));
    return list;
}

UniStr TlcRegClientRemoteSIP::getToken() const {
    return TlcGatekeeperRegistrationRequestSIP::fieldValue(currentMessage().get(),
                                                           SIPHeaderField::KIND_TCS_TOKEN);
}

UniStr TlcRegClientRemoteSIP::getUsername() const {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getToURI().getUser() : UniStr();
}

UniStr TlcRegClientRemoteSIP::getProductId() const {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getUserAgent() : UniStr();
}

UniStr TlcRegClientRemoteSIP::getConnectionAddress() const {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getRemoteAddress().getHostString() : UniStr();
}

int TlcRegClientRemoteSIP::getConnectionPort() const {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getRemoteAddress().getPort() : 0;
}

UniStr TlcRegClientRemoteSIP::getDeviceId() const {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getCallId() : UniStr();
}

URI TlcRegClientRemoteSIP::getToURI() {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getToURI() : URI();
}

int TlcRegClientRemoteSIP::getConnectionId() {
    UniRef<SIPMessage> message = currentMessage();
    return message ? message->getConnectionId() : -1;
}

SIPRFC2616Connection* TlcRegClientRemoteSIP::getConnection() const {
    UniRef<SIPMessage> message = currentMessage();
    SIPManager* manager = sipEndpoint_ != nullptr ? sipEndpoint_->getSipManager() : nullptr;
    if (!message || manager == nullptr) return nullptr;
    return manager->getConnection(message->getConnectionId());
}

bool TlcRegClientRemoteSIP::hasVerifiedCredentials() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return authenticator_ && !lastCredentials_.isEmpty();
}

int TlcRegClientRemoteSIP::authenticate(SIPMessage* request, const UniStr& credentials,
                                        std::vector<UniRef<UniHeaderField>>& challengeHeaders) {
    if (!authenticator_) return SIPAuthServer::kAuthenticated;
    std::lock_guard<UniMutex> guard(mutex_);
    const bool given = !credentials.isEmpty();
    const UniStr password = given ? credentials : lastCredentials_;
    // Nothing to prove the remote against: no empty password ever passes.
    if (password.isEmpty()) return SIPAuthServer::kForbidden;
    // The account is the remote endpoint's address of record, whatever the
    // request is addressed to (an INVITE's To is the callee).
    UniStr user = getUsername();
    if (user.isEmpty() && request != nullptr) user = request->getToURI().getUser();
    const int status = authenticator_->check(request, user, password, challengeHeaders);
    if (given) lastCredentials_ = status == SIPAuthServer::kAuthenticated ? credentials : UniStr();
    return status;
}
