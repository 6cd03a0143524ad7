// PUBLISH outside any dialog (the service's server messages and packages)
// and the publication of this user's presence.

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/uri/URI.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/api/SIPRemoteEndpoint.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/manager/SIPServerMessage.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/message/SipFields.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

// Kept apart from the table below because its sender check is stricter: onIncomingPublish takes
// this package only from the registrar itself, and the packages of the table from any service
// peer. The two sets share no name, so a request is never both.
constexpr const char* kServerPackage = "x-tavesh-server";
// The service's packages handed on like its presence events: the incoming
// packages of the service's package table.
constexpr const char* kServicePackages[] = {
    "x-tavesh-presence",        "x-tavesh-contacts",         "x-tavesh-im",
    "x-tavesh-callhistory",     "x-tavesh-reset-connection", "x-tavesh-conferencing",
    "x-tavesh-remote-endpoint",
};
// Value of the "cmd" entry that handleServerMessage acts on, compared without regard to case.
constexpr const char* kUnregisterCommand = "UNREGISTER";
constexpr const char* kCategoryPublishType = "application/msrtc-category-publish+xml";
constexpr const char* kRichPresenceNamespace =
    "http://schemas.microsoft.com/2006/09/sip/rich-presence";
constexpr const char* kStateNamespace = "http://schemas.microsoft.com/2006/09/sip/state";
constexpr const char* kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// The containers each publication goes to, in order.
constexpr int kPresenceContainers[] = {3, 0, 2};
// States that buildPresenceDocument tells apart; any other number is published as offline.
constexpr int kPresenceAvailable = 1;
constexpr int kPresenceAway = 2;
constexpr int kPresenceBusy = 3;
// Availability numbers written into the document, one of which is picked from the state.
constexpr int kAvailabilityOnline = 3500;
constexpr int kAvailabilityBusy = 6501;
constexpr int kAvailabilityOffline = 18500;

// The returned name decides which sender check a PUBLISH gets, so parameters must not hide a known
// package: "x-tavesh-im;id=7" has its semicolon at index 11 and yields "x-tavesh-im".
UniStr eventPackageOf(SIPMessage* message) {
    UniRef<UniHeaderField> field =
        UniRef<UniHeaderField>::adopt(message->getFieldByType(SIPHeaderField::KIND_EVENT, 0));
    // Without an Event field the name is empty and matches no known package, so onIncomingPublish
    // hands nothing on and answers 200.
    if (!field) return UniStr();
    // The package without parameters (";id=...").
    const UniStr value = field->getValue();
    const int semicolon = value.indexOf(';');
    return (semicolon >= 0 ? value.substring(0, semicolon) : value).trim();
}

// Package names match without regard to case but must match whole; a longer name that merely
// begins like one of the table does not count.
bool isServicePackage(const UniStr& package) {
    for (const char* name : kServicePackages) {
        if (package.equalsIgnoreCase(name)) return true;
    }
    return false;
}

// The address a URI names when its host is an IP literal; null otherwise.
DSocketAddr literalAddressOf(const URI& uri) {
    DSocketAddr address;
    if (uri.getHost().isEmpty()) return address;
    // A host name leaves the address null, and no name lookup is made. The port is therefore set
    // only after the null check, using the scheme's default when the URI names none.
    address.setFromIPString(uri.getHost());
    if (!address.isNull()) address.setPort(uri.getPortOrDefault());
    return address;
}

// Text made safe inside an XML attribute value.
UniStr xmlAttribute(const UniStrAbstract& text) {
    UniStrBuf out;
    // One pass over the source, so the ampersand of an entity just written is not escaped again.
    // Apostrophes pass unchanged: the result belongs between double quotes, as
    // buildPresenceDocument places it.
    for (int i = 0; i < text.length(); ++i) {
        switch (text[i]) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            default:
                out.append(text[i]);
                break;
        }
    }
    return UniStr(out);
}

}  // namespace

// ---- the registration's peer --------------------------------------------------------------

void SIPManager::rememberRegistrationPeer(SIPMessage* response) {
    // Address and connection id change under one lock, so isFromRegistrationPeer cannot pair the
    // address of one registration with the connection of another.
    std::lock_guard<UniMutex> guard(registrationPeerLock_);
    registrationPeer_ = response->getRemoteAddress();
    registrationConnectionId_ = response->getConnectionId();
}

void SIPManager::forgetRegistrationPeer() {
    std::lock_guard<UniMutex> guard(registrationPeerLock_);
    // A null address and the id -1 are the "no peer" values; isFromRegistrationPeer skips both, so
    // nothing matches them afterwards.
    registrationPeer_ = DSocketAddr();
    registrationConnectionId_ = -1;
}

// Three tests, any of which is enough: the remembered connection, the remembered address, or a
// connection whose socket is the registrar's. The last does not depend on the remembered peer, so
// it can hold even after forgetRegistrationPeer.
bool SIPManager::isFromRegistrationPeer(SIPMessage* request) {
    const DSocketAddr& source = request->getRemoteAddress();
    const int connectionId = request->getConnectionId();
    {
        std::lock_guard<UniMutex> guard(registrationPeerLock_);
        // The check for a non-negative id matters: a request without a connection would otherwise
        // equal the cleared value -1 and pass as the registrar's.
        if (connectionId >= 0 && connectionId == registrationConnectionId_) return true;
        if (!registrationPeer_.isNull() && registrationPeer_.equals(source)) return true;
    }
    // Runs after the lock's block has closed, so the connection and socket lookups are made
    // without holding registrationPeerLock_.
    if (connectionId >= 0) {
        UniRef<SIPRFC2616Connection> connection =
            UniRef<SIPRFC2616Connection>::adopt(getConnection(connectionId));
        DSocket* registrar = getRegistrarSocket();
        if (connection && registrar != nullptr && connection->socket() == registrar) return true;
    }
    return false;
}

// Exactly one Via is required: a request from the peer with two was relayed, and one with none
// fails as well.
bool SIPManager::isRegistrarsOwnRequest(SIPMessage* request) {
    // A request the registrar forwards for someone else carries the
    // originator's Via below the registrar's own.
    return isFromRegistrationPeer(request) &&
           request->countFieldsOfType(SIPHeaderField::KIND_VIA) == 1;
}

// Wider than isRegistrarsOwnRequest: Via fields are not counted, so requests the registrar relays
// pass too. Use it for the service packages, not for the server message.
bool SIPManager::isFromServicePeer(SIPMessage* request) {
    if (isFromRegistrationPeer(request)) return true;
    const DSocketAddr& source = request->getRemoteAddress();
    const int connectionId = request->getConnectionId();
    // With a built-in registrar this endpoint is the service of the remote
    // endpoints registered with it: their connection, or their Contact.
    if (!endpoint_->runsBuiltinRegistrar()) return false;
    for (const UniRef<SIPRemoteEndpoint>& remote : endpoint_->getRemoteEndpoints()) {
        if (connectionId >= 0 && remote->getConnectionId() == connectionId) return true;
        // Only a Contact with an IP literal can match by address; one with a host name gives null
        // and is skipped, leaving the connection id as that endpoint's only way to match.
        const DSocketAddr contact = literalAddressOf(URI(remote->getContact(), "sip"));
        if (!contact.isNull() && contact.equals(source)) return true;
    }
    return false;
}

// ---- received PUBLISH ----------------------------------------------------------------------

int SIPManager::onIncomingPublish(SIPTransaction* transaction, SIPMessage* request) {
    // Returns the status decided on, or 0 when an argument is null and nothing was done. The
    // status comes back even if no response could be created.
    if (transaction == nullptr || request == nullptr) return 0;
    const UniStr package = eventPackageOf(request);
    const bool server = package.equalsIgnoreCase(kServerPackage);
    const bool service = isServicePackage(package);
    // The general check further down would refuse this case too, since fromService would be false;
    // handling it first gives the log the real reason and the Via count. A server message from the
    // peer with 2 Via fields ends here with 403.
    if (server && isFromRegistrationPeer(request) && !isRegistrarsOwnRequest(request)) {
        // The server message can end this user's session (forced log-out,
        // seizure): anyone the registrar routes for, the far end of a call
        // among them, could otherwise send it through the registrar.
        logger_->warn(
            "%s: PUBLISH of %s from %s refused: relayed by the registrar for another party "
            "(%d Via fields).",
            transaction->toString().c_str(), package.c_str(),
            request->getRemoteAddress().toString().c_str(),
            request->countFieldsOfType(SIPHeaderField::KIND_VIA));
        UniRef<SIPResponse> response = createResponseFor(request, sip_status::kForbidden);
        if (response) transaction->sendResponse(request, response.get());
        return sip_status::kForbidden;
    }
    // The server message is this endpoint's own registrar's only; the
    // remote endpoints of a built-in registrar are not our service.
    const bool fromService = server ? isRegistrarsOwnRequest(request) : isFromServicePeer(request);
    // Packages of neither kind skip this check; they get a 200 below and their content goes
    // nowhere.
    if ((server || service) && !fromService) {
        // Standalone endpoints listen: anyone who reaches the socket could
        // otherwise unregister us or feed the conferences.
        logger_->warn(
            "%s: PUBLISH of %s from %s refused: not the registrar or proxy this "
            "endpoint is registered through.",
            transaction->toString().c_str(), package.c_str(),
            request->getRemoteAddress().toString().c_str());
        UniRef<SIPResponse> response = createResponseFor(request, sip_status::kForbidden);
        if (response) transaction->sendResponse(request, response.get());
        return sip_status::kForbidden;
    }
    // A server message without a body has no command to read and is simply acknowledged.
    if (server && request->hasBody()) {
        handleServerMessage(request);
    } else if (service) {
        // The call is looked up by transaction first, then through the dialog the request belongs
        // to. Outside any call both may find nothing, and the endpoint then receives a null call.
        UniRef<SIPCallHandler> call =
            UniRef<SIPCallHandler>::adopt(findCallForTransaction(transaction));
        if (!call) {
            UniRef<SIPManagedDialog> dialog =
                UniRef<SIPManagedDialog>::adopt(findDialogForMessage(request, ROLE_SERVER));
            if (dialog) call = dialog->getCall();
        }
        endpoint_->onIncomingServerMessage(package, request->getBody(), call.get());
    }
    // Sent after the content was handled, so an UNREGISTER is reported to the endpoint before the
    // registrar sees its 200.
    UniRef<SIPResponse> response = createResponseFor(request, sip_status::kOk);
    if (response) transaction->sendResponse(request, response.get());
    return sip_status::kOk;
}

// Does not check the sender: onIncomingPublish must have refused foreign requests before calling
// this.
void SIPManager::handleServerMessage(SIPMessage* request) {
    const SIPServerMessage message = SIPServerMessage::parse(request->getBodyText());
    logger_->info("Received server message: \"%s\"", message.toLogText().c_str());
    const UniStr command = getServerMessageValue(message, "cmd");
    // Any other command, or none, has been logged above and has no further effect.
    if (command.isEmpty() || !command.equalsIgnoreCase(kUnregisterCommand)) return;
    // The To URI selects which registration is reported as ended, so with several accounts the
    // message concerns the one it was addressed to.
    UniRef<SIPRegistrationClient> client = endpoint_->findRegClient(request->getToURI());
    endpoint_->notifyRegistrationStatus(client.get(), SIPRegistrationClient::STATE_UNREGISTERED, 0,
                                        getServerMessageValue(message, "reason"));
}

UniStr SIPManager::getServerMessageValue(const SIPServerMessage& message, const char* key) {
    return message.getValue(key);
}

// ---- presence publication -------------------------------------------------------------------

UniStr SIPManager::buildPresenceDocument(const UniStrAbstract& uri, uint32_t instance,
                                         uint32_t version, int state, const UniStrAbstract&) {
    // Offline is the starting value, so an unknown state is never shown as reachable. State 3, for
    // example, gives 6501 and the on-the-phone activity; state 0 stays at 18500.
    int availability = kAvailabilityOffline;
    const char* activity = "";
    if (state == kPresenceAvailable || state == kPresenceAway) {
        availability = kAvailabilityOnline;
    } else if (state == kPresenceBusy) {
        availability = kAvailabilityBusy;
        activity = "<activity token=\"on-the-phone\"/>";
    }
    UniStrBuf text;
    text.append("<publish xmlns=\"");
    text.append(kRichPresenceNamespace);
    text.append("\"><publications uri=\"");
    // The URI is the only caller's text in the document and must be escaped; everything else
    // appended is a constant or a number.
    text.append(xmlAttribute(uri));
    text.append("\">");
    // The same state is repeated once per container, with equal instance and version, so one call
    // yields three publications: containers 3, 0 and 2.
    for (const int container : kPresenceContainers) {
        text.append("<publication categoryName=\"state\" instance=\"");
        text.append(static_cast<unsigned int>(instance));
        text.append("\" version=\"");
        text.append(static_cast<unsigned int>(version));
        text.append("\" container=\"");
        text.append(container);
        text.append("\" expireType=\"endpoint\"><state xmlns=\"");
        text.append(kStateNamespace);
        text.append("\" manual=\"false\" xmlns:xsi=\"");
        text.append(kSchemaInstanceNamespace);
        text.append("\" xsi:type=\"machineState\"><availability>");
        text.append(availability);
        text.append("</availability>");
        text.append(activity);
        text.append("</state></publication>");
    }
    text.append("</publications></publish>");
    return UniStr(text);
}

// Presence goes out in one of two ways: through the notifier subscriptions, or, in LCS mode, as
// one SERVICE request carrying the document. Only the second can return true.
bool SIPManager::sendPublish(SIPRegistrationClient* client, int state, const UniStr& note) {
    if (client == nullptr || isShuttingDown()) return false;
    if (!client->isLcsMode()) {
        for (const UniRef<SIPSubscriptionHandler>& subscription : endpoint_->getSubscriptions()) {
            if (subscription->getRole() != SIPSubscriptionHandler::ROLE_NOTIFIER) continue;
            subscription->publishPresence(state, note);
            // The final state is published first and the subscription ended after it, so the
            // watcher is told before its subscription closes.
            if (note.equalsIgnoreCase("offline")) {
                subscription->terminate(SIPSubscriptionHandler::REASON_NORESOURCE);
            }
        }
        // False here means that no SERVICE request was sent, not that the notifiers were left
        // untold.
        return false;
    }
    const bool tls = registrarUsesTLS();
    UniStr publishing("sip:");
    publishing += client->getUser();
    publishing += "@";
    publishing += client->getDomain();
    const URI publishingUri(publishing, "sip");
    URI target = publishingUri;
    if (tls) target.addParameter("transport", "tls");

    UniRef<SIPRequest> request =
        UniRef<SIPRequest>::adopt(new SIPRequest(this, sip_method::SERVICE, target));
    sip_detail::addNewField(request.get(), new SIPHeaderField_ToFrom(true, UniStr(), target));
    auto* from = new SIPHeaderField_ToFrom(false, UniStr(), publishingUri);
    from->generateTag();
    sip_detail::addNewField(request.get(), from);
    request->completeHeaders();
    addContact(request.get(), tls ? 2 : 0, nullptr);
    addUserAgent(request.get());
    const uint32_t version = client->takePublicationVersion();
    request->setBody(UniBody(
        kCategoryPublishType,
        buildPresenceDocument(publishing, client->getPublicationInstance(), version, state, note)));
    // True says only that sendRequest returned no negative value; the server's answer is not
    // looked at here.
    return sendRequest(request.get(), nullptr, nullptr) >= 0;
}
