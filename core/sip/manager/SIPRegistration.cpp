// Registration with the registrar (REGISTER, its 2xx and 3xx) and the two
// services of the built-in registrar: handing a received REGISTER to the
// endpoint and sending its response inside the server transaction.

#include <cstdio>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/uri/URI.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/auth/SIPSecurityContext.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/registration/SIPRegisterRequest.h"
#include "sip/registration/SIPRegistrationExpiry.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

using Client = SIPRegistrationClient;

constexpr const char* kTcpConnectFailure = "#TCP_CONNECT_FAILURE#";
constexpr int kMaxPort = 65535;

UniRef<SIPHeaderField_Contact> firstContact(SIPMessage* message) {
    return message->getFieldAs<SIPHeaderField_Contact>(SIPHeaderField::KIND_CONTACT);
}

}  // namespace

void SIPManager::setRegistrationText(const UniStr& text) {
    std::lock_guard<UniMutex> guard(registrationTextLock_);
    registrationText_ = text;
}

UniStr SIPManager::getRegistrationText() {
    std::lock_guard<UniMutex> guard(registrationTextLock_);
    return registrationText_;
}

bool SIPManager::registerWithRegistrar(SIPRegistrationClient* client, bool unregister) {
    logger_->debug("registerWithRegistrar(%s).", unregister ? "true" : "false");
    if (client == nullptr) return false;
    const int state = client->getState();
    if (state == Client::STATE_REGISTERING || state == Client::STATE_UNREGISTERING) return false;
    reportRegistrationStatus(
        client, unregister ? Client::STATE_UNREGISTERING : Client::STATE_REGISTERING, 0, UniStr());

    const SIPEndpointConfig& settings = config();
    SIPRegisterRequest::Settings build;
    build.useUDP = settings.useUDP;
    build.useTCP = settings.useTCP;
    build.useTLS = settings.useTLS;
    build.registrarUsesTLS = registrarUsesTLS();
    build.registrarPort = settings.registrarPort;
    build.localPort = settings.localPort;
    build.aliasUser = getAliasUser(false);
    build.methods = getAllowedMethods();
    build.serviceToken = getRegistrationText();
    build.redirected = getRegistrationFlag();
    UniRef<SIPRequest> request = UniRef<SIPRequest>::adopt(
        SIPRegisterRequest::build(this, logger_, build, client, unregister));
    addUserAgent(request.get());

    endpoint_->addRegClient(client);
    const int result = sendRequest(request.get(), nullptr, nullptr);
    if (result < 0) {
        reportRegistrationStatus(client, Client::STATE_UNREGISTERED, result,
                                 UniStr(result == SEND_CONNECT_REFUSED ? kTcpConnectFailure : ""));
    }
    return result >= 0;
}

bool SIPManager::unregisterFromRegistrar(SIPRegistrationClient* client) {
    return registerWithRegistrar(client, true);
}

void SIPManager::onRegistrationSuccessful(SIPMessage* response) {
    if (response == nullptr) return;
    UniRef<Client> client = endpoint_->findRegClient(response->getFromURI());
    if (!client) {
        logger_->error("Registration response for client %s does not match any local client.",
                       response->getFromURI().toString().c_str());
        return;
    }
    const int state = client->getState();
    client->stopRefreshTimer();
    if (state == Client::STATE_UNREGISTERING) {
        forgetRegistrationPeer();
        reportRegistrationStatus(client.get(), Client::STATE_UNREGISTERED, 0, UniStr());
        endpoint_->removeRegClient(client.get());
        return;
    }

    const int seconds = SIPRegistrationExpiry::fromResponse(response, logger_);
    if (seconds <= 0) {
        forgetRegistrationPeer();
        reportRegistrationStatus(client.get(), Client::STATE_UNREGISTERED, 0, UniStr());
        return;
    }
    rememberRegistrationPeer(response);
    const int refresh = SIPRegistrationExpiry::refreshSeconds(seconds, config().registrationMargin);
    if (SIPSecurityContext* context = client->getSecurityContext()) {
        context->setSendTokenFlag(false);
    }
    client->startRefreshTimer(refresh);
    reportRegistrationStatus(client.get(), Client::STATE_REGISTERED, 0, UniStr());
    logger_->info("onRegistrationSuccessful(): The registration will last %d seconds.", seconds);

    if (config().forgetRegistrarConnection && response->getConnectionId() >= 0) {
        UniRef<SIPRFC2616Connection> connection =
            UniRef<SIPRFC2616Connection>::adopt(getConnection(response->getConnectionId()));
        DSocket* socket = connection ? connection->socket() : nullptr;
        registrarSocket_.store(socket);
        UniStr text("NULL");
        if (socket != nullptr) {
            DSocketAddr local;
            socket->getLocalAddress(local);
            char address[32];
            std::snprintf(address, sizeof(address), "%p ", static_cast<void*>(socket));
            text = UniStr(address) + local.toString();
        }
        logger_->debug("Registrar socket is %s.", text.c_str());
    }
}

void SIPManager::onRegistrationRedirect(SIPMessage* response) {
    if (response == nullptr) return;
    UniRef<Client> client = endpoint_->findRegClient(response->getFromURI());
    if (!client) {
        logger_->error("Registration redirection for client %s does not match any local client.",
                       response->getFromURI().toString().c_str());
        return;
    }
    const int status = response->getCode();
    reportRegistrationStatus(client.get(), Client::STATE_UNREGISTERED, status,
                             static_cast<SIPResponse*>(response)->getReasonPhrase());
    if (status != sip_status::kMovedPermanently && status != sip_status::kMovedTemporarily) return;
    UniRef<SIPHeaderField_Contact> contact = firstContact(response);
    if (!contact) return;
    // The stack never registers with the new server by itself: the
    // endpoint's listener decides, and the credentials of this account go
    // only to challenges of its own realm (client authentication).
    const URI& target = contact->uriRef();
    const UniStr scheme = target.getScheme();
    const int port = target.getPortOrDefault();
    if (target.getHost().isEmpty() || port <= 0 || port > kMaxPort ||
        !(scheme.equalsIgnoreCase("sip") || scheme.equalsIgnoreCase("sips"))) {
        logger_->warn("onRegistrationRedirect(): Ignoring redirection to \"%s\".",
                      target.toString().c_str());
        return;
    }
    logger_->info("onRegistrationRedirect(): Registrar redirects to %s:%d.",
                  target.getHost().c_str(), port);
    endpoint_->onRegistrationRedirect(target.getHost(), port);
}

void SIPManager::onIncomingRegister(SIPMessage* request) {
    if (request == nullptr || !request->isRequest()) return;
    endpoint_->handleIncomingRegister(static_cast<SIPRequest*>(request));
}

void SIPManager::sendResponse(SIPMessage* request, SIPMessage* response) {
    if (response == nullptr) return;
    SIPTransaction* transaction = findTransaction(response, false);
    if (transaction == nullptr) {
        logger_->warn("Could not find transaction for res: %s", response->toString(false).c_str());
        return;
    }
    transaction->sendResponse(request, static_cast<SIPResponse*>(response));
    transaction->release();
}
