// What the SIP manager does when transactions complete or end, its dialog
// lists, the ending of a call's transactions, counts, and the idle-timeout
// policy of stream connections.

#include <algorithm>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/DSocketTCPClient.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPInstantMessage.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/auth/SIPAuth.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPMessage.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

void SIPManager::onTransactionRecordKept(SIPTransaction* transaction) {
    transactions_.noteRecordKept(transaction);
}

void SIPManager::onTransactionTerminated(SIPTransaction* transaction) {
    // The purge takes out only what was noted here.
    transactions_.noteTermination(transaction);
    const int method = transaction->getMethod();
    const bool client = transaction->getRole() == SIPTransaction::ROLE_CLIENT;
    // A request sent again with credentials may end without COMPLETED (2xx
    // to an INVITE, a timeout): its outcome is reported all the same.
    if (client && auth_ != nullptr) auth_->onTransactionEnded(transaction);
    if (method == sip_method::REGISTER) {
        const int status = transaction->getLastResponseStatus();
        if (sip_status::isChallenge(status)) return;
        UniRef<SIPMessage> request = transaction->getRequest();
        UniRef<SIPRegistrationClient> regClient = endpoint_->findRegClient(request->getToURI());
        if (!regClient) return;
        const int state = regClient->getState();
        if (state == SIPRegistrationClient::STATE_REGISTERING ||
            state == SIPRegistrationClient::STATE_UNREGISTERING) {
            reportRegistrationStatus(regClient.get(), SIPRegistrationClient::STATE_UNREGISTERED, 0,
                                     UniStr());
        }
    } else if (method == sip_method::OPTIONS) {
        if (config().inDialogOptions <= 0 || !client) return;
        if (transaction->getLastResponseStatus() != 0) return;
        UniRef<SIPMessage> request = transaction->getRequest();
        if (SIPManagedDialog* dialog = findDialogForMessage(request.get(), ROLE_CLIENT)) {
            dialog->terminate(0, 0);
            dialog->release();
        }
    } else if (method == sip_method::MESSAGE) {
        if (!client || transaction->getLastResponseStatus() != 0) return;
        if (SIPInstantMessage* instantMessage = findInstantMessage(transaction)) {
            instantMessage->setDone();
            instantMessage->release();
        }
    }
}

void SIPManager::onTransactionCompleted(SIPTransaction* transaction) {
    // A request sent again with credentials: its realm's outcome.
    if (auth_ != nullptr) auth_->onTransactionCompleted(transaction);
}

void SIPManager::markInstantMessageAnswered(SIPInstantMessage* instantMessage) {
    if (instantMessage != nullptr) instantMessage->setDone();
}

void SIPManager::addDialog(SIPManagedDialog* dialog) {
    std::lock_guard<UniMutex> guard(dialogsLock_);
    dialog->addRef();
    dialogs_.push_back(dialog);
}

void SIPManager::removeDialog(SIPManagedDialog* dialog) {
    int removed = 0;
    {
        std::lock_guard<UniMutex> guard(dialogsLock_);
        for (auto it = dialogs_.begin(); it != dialogs_.end();) {
            if (*it == dialog) {
                it = dialogs_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    // One reference passes to the release queue (scheduleDialogRelease); the
    // references of further entries of a dialog listed twice go now.
    for (int i = 1; i < removed; ++i) dialog->release();
}

void SIPManager::scheduleDialogRelease(SIPManagedDialog* dialog) {
    std::lock_guard<UniMutex> guard(dialogsLock_);
    if (std::find(dialogsToDestroy_.begin(), dialogsToDestroy_.end(), dialog) ==
        dialogsToDestroy_.end()) {
        dialogsToDestroy_.push_back(dialog);
    }
}

void SIPManager::terminateCallTransactions(SIPCallHandler* call) {
    std::vector<SIPTransaction*> collected = transactions_.collect(
        [&](SIPTransaction* t) { return call == nullptr || call->isCurrentTransaction(t); });
    for (SIPTransaction* transaction : collected) {
        if (transaction->getState() != SIPTransactionState::TERMINATED) {
            transaction->setState(SIPTransactionState::TERMINATED);
        }
        transaction->release();
    }
}

int SIPManager::countTransactions(int methodBit, int side, int limit) {
    return transactions_.count(methodBit, side, limit);
}

void SIPManager::setLRUTimeoutPolicy(int connectionId, bool on) {
    UniRef<SIPRFC2616Connection> connection =
        UniRef<SIPRFC2616Connection>::adopt(getConnection(connectionId));
    if (!connection) {
        logger_->warn("Could not %s LRU timeout policy on connection ID=%d: not found in map.",
                      on ? "enable" : "disable", connectionId);
        return;
    }
    const int count = connection->updateUseCount(on);
    if ((on && count == 0) || (!on && count == 1)) {
        DSocketAddr local;
        if (connection->socket() != nullptr) connection->socket()->getLocalAddress(local);
        logger_->info("%s LRU timeout policy on connection: ID=%d, %s <--> %s.",
                      on ? "Activating" : "Deactivating", connectionId, local.toString().c_str(),
                      connection->getRemoteAddress().toString().c_str());
    }
}
