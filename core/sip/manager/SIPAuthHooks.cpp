// The SIP manager's side of client authentication: it owns the SIPAuth and
// serves it through a small host adapter; the transaction, send and dispatch
// paths call the hooks below.

#include <memory>

#include "base/object/UniRef.h"
#include "sip/auth/SIPAuth.h"
#include "sip/auth/SIPAuthHost.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

class ManagerAuthHost : public SIPAuthHost {
public:
    explicit ManagerAuthHost(SIPManager* manager) : manager_(manager) {}

    UniLogger* getLogger() override { return manager_->getLogger(); }
    SIPEndpointHandler* getEndpoint() override { return manager_->getEndpoint(); }
    SIPCallHandler* findCallForTransaction(SIPTransaction* transaction) override {
        return manager_->findCallForTransaction(transaction);
    }
    SIPTransaction* sendWithNewTransaction(SIPRequest* request) override {
        if (manager_->trySendRequest(request) < 0) return nullptr;
        return manager_->transactionOf(request);
    }
    SIPSubscriptionHandler* findSubscription(SIPMessage* request) override {
        return manager_->findSubscription(request);
    }
    void reportRegistrationStatus(SIPRegistrationClient* client, int state, int detail,
                                  const UniStr& reason) override {
        manager_->reportRegistrationStatus(client, state, detail, reason);
    }

private:
    SIPManager* manager_;
};

}  // namespace

void SIPManager::startAuth() {
    authHost_ = std::make_unique<ManagerAuthHost>(this);
    auth_ = std::make_unique<SIPAuth>(authHost_.get());
}

void SIPManager::stopAuth() {
    if (auth_ != nullptr) auth_->stop();
}

void SIPManager::endAuth() {
    auth_.reset();
    authHost_.reset();
}

bool SIPManager::onAuthenticationChallenge(int statusCode, SIPTransaction* transaction,
                                           const UniStr& challengeText) {
    return auth_ != nullptr && auth_->onChallenge(statusCode, transaction, challengeText);
}

int SIPManager::copyDigestAuthorization(SIPMessage* ack, SIPMessage* request) {
    return SIPAuth::copyDigestAuthorization(ack, request);
}
