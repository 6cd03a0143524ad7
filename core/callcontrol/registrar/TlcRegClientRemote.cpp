#include "callcontrol/registrar/TlcRegClientRemote.h"

#include <mutex>

#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/registrar/TlcGatekeeper.h"

TlcRegClientRemote::TlcRegClientRemote(TlcEndpoint* endpoint, UniTimerManager* timerManager)
    : TlcRegClient(endpoint, timerManager),
      registrar_(endpoint != nullptr ? endpoint->getRegistrar() : nullptr) {}

UniStr TlcRegClientRemote::toString() const {
    UniStr text = TlcRegClient::toString();
    text += ", alias[";
    text += getAlias();
    text += "], token[";
    if (!getToken().isEmpty()) text += "***";
    text += "], username[";
    text += getUsername();
    text += "], productID[";
    text += getProductId();
    text += "], connection[";
    text += getConnectionAddress();
    text += ":";
    text += getConnectionPort();
    text += "]";
    return text;
}

void TlcRegClientRemote::onEvent(EvEvent* event) {
    if (!isOwnTimerEvent(event) || registrar_ == nullptr) return;
    registrar_->remoteEndpointRegistrationExpired(this, UNREGISTRATION_REASON_EXPIRED);
}

void TlcRegClientRemote::setLastRequest(TlcGatekeeperRegistrationRequest* request) {
    UniRef<TlcGatekeeperRegistrationRequest> replaced(request);
    std::lock_guard<UniMutex> guard(mutex_);
    std::swap(lastRequest_, replaced);
}

TlcGatekeeperRegistrationRequest* TlcRegClientRemote::getLastRequest() const {
    std::lock_guard<UniMutex> guard(mutex_);
    UniRef<TlcGatekeeperRegistrationRequest> copy = lastRequest_;
    return copy.release();
}
