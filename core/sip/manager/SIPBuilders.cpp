// The SIP manager's small builders that several request and response paths
// share (Allow, Supported, Accept, User-Agent, epid, Contact, the session
// lines of an offer), the two standalone requests of call control (MESSAGE
// and PUBLISH with an Event) and the ACK and CANCEL of client transactions.

#include <sys/random.h>

#include <cstdio>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/NetUtils.h"
#include "sdp/line/SDPField.h"
#include "sdp/line/SDPFieldO.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPInstantMessage.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_unknown.h"
#include "sip/header/SIPMethods.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPRequestACK.h"
#include "sip/message/SIPResponse.h"
#include "sip/message/SipFields.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

using sip_detail::plainField;

constexpr const char* kAcceptTypes = "application/sdp, application/media_control+xml";
constexpr const char* kTokenControlType = "application/presentation_token_control+xml";
// SDP exchange flags of createOffer: local offer, first or later.
constexpr int kLocalFirstOffer = 0x15;
constexpr int kLocalLaterOffer = 0x25;
constexpr int kEpidDigits = 12;

// A plain field of a kind holding the text.
// The address text of the session lines: the external address, else the
// bind address, else the given fallback.
UniStr configuredHost(const SIPEndpointConfig& settings) {
    if (!settings.externalAddress.isNull()) return settings.externalAddress.getHostString();
    if (!settings.bindAddress.isNull()) return settings.bindAddress.getHostString();
    return UniStr();
}

// A new session-level line of the type holding the value.
SDPField* sessionLine(int type, const UniStrAbstract& value) {
    SDPField* line = SDPField::createField(type, 0, value);
    line->setValue(value);
    return line;
}

void replaceSessionLine(SDPDescSession* description, SDPField* line, bool replace) {
    UniRef<SDPField> held = UniRef<SDPField>::adopt(line);
    const int type = line->getType();
    if (replace) {
        for (int i = 0; i < description->getFieldCount(); ++i) {
            UniRef<SDPField> existing = description->getFieldAt(i);
            if (existing && existing->getType() == type && existing->getMediaIndex() == 0) {
                description->removeFieldAt(i);
                break;
            }
        }
    }
    UniRef<SDPField> present = description->findField(type, 0);
    if (!present) description->addField(line);
}

}  // namespace

UniStr SIPRegistrationClient::newEpid() {
    unsigned char bytes[kEpidDigits / 2];
    size_t filled = 0;
    while (filled < sizeof(bytes)) {
        const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got > 0) filled += static_cast<size_t>(got);
    }
    char text[3 + kEpidDigits];
    std::snprintf(text, sizeof(text), "0x%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return UniStr(text);
}

bool SIPManager::setAllow(SIPMessage* message) {
    while (message->removeFieldByType(SIPHeaderField::KIND_ALLOW, 0)) {
    }
    return sip_detail::addNewField(message,
                                   plainField(SIPHeaderField::KIND_ALLOW, UniStr(kAllowedMethods)));
}

bool SIPManager::removeSupported(SIPMessage* message) {
    while (message->removeFieldByType(SIPHeaderField::KIND_SUPPORTED, 0)) {
    }
    return true;
}

bool SIPManager::addAccept(SIPMessage* request) {
    UniStr text = request->getFieldValues(SIPHeaderField::KIND_ACCEPT);
    while (request->removeFieldByType(SIPHeaderField::KIND_ACCEPT, 0)) {
    }
    if (!text.isEmpty()) text += ", ";
    text += kAcceptTypes;
    text += ", ";
    text += kTokenControlType;
    return sip_detail::addNewField(request, plainField(SIPHeaderField::KIND_ACCEPT, text));
}

bool SIPManager::addUserAgent(SIPMessage* message) {
    if (message->hasFieldType(SIPHeaderField::KIND_USER_AGENT)) return false;
    UniStr text = config().productText;
    text += " ";
    text += config().versionText;
    return sip_detail::addNewField(message, plainField(SIPHeaderField::KIND_USER_AGENT, text));
}

bool SIPManager::addEpid(SIPMessage* message) {
    const int kind = message->isRequest() ? SIPHeaderField::KIND_FROM : SIPHeaderField::KIND_TO;
    UniRef<SIPHeaderField_ToFrom> party = UniRef<SIPHeaderField_ToFrom>::adopt(
        static_cast<SIPHeaderField_ToFrom*>(message->getFieldByType(kind, 0)));
    if (!party) return false;
    if (party->findParam("epid") >= 0) return true;
    UniRef<SIPRegistrationClient> client = endpoint_->findRegClient(party->getURI());
    if (!client) return true;
    return party->setParam("epid", client->getEpid());
}

bool SIPManager::addContact(SIPMessage* message, int security, const char* extraParameters) {
    if (message->hasFieldType(SIPHeaderField::KIND_CONTACT)) return false;
    const SIPEndpointConfig& settings = config();
    UniStr host = configuredHost(settings);
    if (host.isEmpty() && message->getViaTransport().equalsIgnoreCase("TCP")) {
        std::lock_guard<UniMutex> guard(acceptedLock_);
        const UniStr remote = message->getRemoteAddress().toString();
        auto it = acceptedLocalAddresses_.find(std::string(remote.c_str(), remote.length()));
        if (it != acceptedLocalAddresses_.end()) {
            const size_t colon = it->second.rfind(':');
            host = UniStr(it->second.substr(0, colon).c_str());
        }
    }
    if (host.isEmpty() && !message->getLocalAddress().isNull()) {
        host = message->getLocalAddress().getHostString();
    }
    if (host.isEmpty()) {
        DSocketAddr route;
        NetUtils::getLocalAddressTo(route, 1, message->getRemoteAddress());
        host = route.getHostString();
    }

    UniStr user = getAliasUser(false);
    bool proxyReplace = false;
    UniRef<SIPRegistrationClient> client = endpoint_->findRegClient(message->getFromURI());
    if (client) {
        user = client->getUser();
        proxyReplace = client->isProxyReplace();
    }

    URI uri;
    uri.setScheme(UniStr(security == 1 ? "sips" : "sip"));
    uri.setUser(user);
    uri.setHost(host);
    uri.setPort(security == 1 || security == 2 ? getTlsSignalingPort() : getSignalingPort());
    if (security == 2) {
        uri.addParameter("transport", "tls");
    } else if (static_cast<int>(useUDP_) + static_cast<int>(useTCP_) + static_cast<int>(useTLS_) ==
               1) {
        uri.addParameter("transport", useUDP_ ? "udp" : "tcp");
    }
    if (extraParameters != nullptr && extraParameters[0] != '\0') {
        UniStr parameters = uri.getParameters();
        if (!parameters.isEmpty() && !parameters.endsWith(';')) parameters += ";";
        parameters += extraParameters;
        uri.setParameters(parameters);
    }
    auto* contact = new SIPHeaderField_Contact(user, uri);
    if (message->isRequest() && message->getMethod() == sip_method::REGISTER) {
        contact->setParam("methods", UniStr("\"") + kAllowedMethods + "\"");
    }
    if (proxyReplace) contact->setParam("proxy", UniStr("replace"));
    sip_detail::addNewField(message, contact);

    UniRef<SIPHeaderField_Via> via = UniRef<SIPHeaderField_Via>::adopt(
        static_cast<SIPHeaderField_Via*>(message->getFieldByType(SIPHeaderField::KIND_VIA, 0)));
    if (via && via->getHost().equals("0.0.0.0") && !host.equals("0.0.0.0")) via->setHost(host);
    return true;
}

void SIPManager::addSessionLines(SDPDescSession* description, SIPCallHandler* call, bool replace) {
    description->addMandatoryLines();
    UniStr address = configuredHost(config());
    if (address.isEmpty() && call != nullptr) address = call->getLocalAddressText();

    auto* origin = new SDPFieldO(0);
    origin->setUsername("-");
    origin->newSessionId();
    origin->setSessionVersion(0);
    origin->setNetType("IN");
    origin->setAddrType("IP4");
    origin->setAddress(address);
    replaceSessionLine(description, origin, replace);
    replaceSessionLine(description, sessionLine(SDPField::TYPE_C, UniStr("IN IP4 ") + address),
                       replace);
    UniStr info = config().productText;
    info += " ";
    info += config().versionText;
    replaceSessionLine(description, sessionLine(SDPField::TYPE_I, info), replace);
    const int bandwidth = call != nullptr ? call->getBandwidth() : 0;
    if (bandwidth >= 1000) {
        UniStr value("AS:");
        value += bandwidth / 1000;
        replaceSessionLine(description, sessionLine(SDPField::TYPE_B, value), replace);
    }
}

SDPDescSession* SIPManager::createSessionDescription(SIPCallHandler* call) {
    auto* description = new SDPDescSession();
    addSessionLines(description, call, false);
    return description;
}

SDPDescSession* SIPManager::createOffer(SIPCallHandler* call, bool force) {
    if (call == nullptr) return nullptr;
    if (!force && !call->hasMediaCapabilities()) return nullptr;
    auto* description = new SDPDescSession();
    addSessionLines(description, call, false);
    call->createLocalDescription(
        description, call->getLocalOfferAnswerCount() == 0 ? kLocalFirstOffer : kLocalLaterOffer);
    return description;
}

namespace {

// A request of the method on the target with a To field on it and a new
// Call-ID, completed; null when completion fails.
SIPRequest* newStandaloneRequest(SIPManager* manager, int method, const URI& target) {
    auto* request = new SIPRequest(manager, method, target);
    sip_detail::addNewField(request, new SIPHeaderField_ToFrom(true, UniStr(), target));
    auto* callId = new SIPHeaderField_Call_ID(false);
    callId->generate(nullptr);
    sip_detail::addNewField(request, callId);
    request->completeHeaders();
    return request;
}

}  // namespace

bool SIPManager::message(SIPInstantMessage* instantMessage, SIPCallHandler* call) {
    const URI target(instantMessage->getTarget(), "sip");
    UniRef<SIPRequest> request =
        UniRef<SIPRequest>::adopt(newStandaloneRequest(this, sip_method::MESSAGE, target));
    UniRef<SIPHeaderField_ToFrom> from = UniRef<SIPHeaderField_ToFrom>::adopt(
        static_cast<SIPHeaderField_ToFrom*>(request->getFieldByType(SIPHeaderField::KIND_FROM, 0)));
    if (!from) return false;
    const UniStr sender = instantMessage->getSenderUri();
    if (!sender.isEmpty()) {
        from->setDisplayName(UniStr());
        from->setURI(URI(sender, "sip"));
    }
    const UniStr displayName = instantMessage->getSenderDisplayName();
    if (!displayName.isEmpty()) from->setDisplayName(displayName);
    from->generateTag();
    request->setBody(instantMessage->getBody());
    {
        std::lock_guard<UniMutex> guard(instantMessagesLock_);
        instantMessage->addRef();
        instantMessages_.push_back(instantMessage);
    }
    bool result;
    if (call != nullptr) {
        UniRef<SIPManagedDialog> dialog = call->getDialog();
        result = dialog && dialog->sendRequest(request.get());
    } else {
        result = sendRequest(request.get(), nullptr, nullptr) >= 0;
    }
    SIPTransaction* transaction = transactionOf(request.get());
    if (transaction != nullptr) {
        instantMessage->setTransaction(transaction);
        transaction->release();
    } else {
        logger_->error("message() failed to create transaction for MESSAGE request.");
        instantMessage->setDone();
        result = false;
    }
    return result;
}

bool SIPManager::sendPublishEvent(const URI& target, const UniStr& event, const UniBody& body,
                                  SIPCallHandler* call) {
    UniRef<SIPRequest> request =
        UniRef<SIPRequest>::adopt(newStandaloneRequest(this, sip_method::PUBLISH, target));
    sip_detail::addNewField(request.get(), new SIPHeaderField_Event(event));
    request->setBody(body);
    if (call != nullptr) {
        UniRef<SIPManagedDialog> dialog = call->getDialog();
        return dialog && dialog->sendRequest(request.get());
    }
    return sendRequest(request.get(), nullptr, nullptr) >= 0;
}

SIPInstantMessage* SIPManager::findInstantMessage(SIPTransaction* transaction) {
    std::lock_guard<UniMutex> guard(instantMessagesLock_);
    for (SIPInstantMessage* instantMessage : instantMessages_) {
        if (instantMessage->isForTransaction(transaction)) {
            instantMessage->addRef();
            return instantMessage;
        }
    }
    return nullptr;
}

SIPMessage* SIPManager::createACK(SIPMessage* invite, SIPMessage* response) {
    if (invite == nullptr || !invite->isRequest()) return nullptr;
    auto* request = static_cast<SIPRequest*>(invite);
    auto* ack = new SIPRequestACK(this, request->getRequestURI(), invite->getMethod());
    ack->copyFieldsFrom(SIPHeaderField::KIND_CSEQ, invite);
    if (auto* cseq =
            static_cast<SIPHeaderField_CSeq*>(ack->getFieldByType(SIPHeaderField::KIND_CSEQ, 0))) {
        cseq->setInt(invite->getCSeqNumber());
        cseq->setMethod(sip_method::ACK);
        cseq->release();
    }
    ack->copyFieldsFrom(SIPHeaderField::KIND_CALL_ID, invite);
    ack->copyFieldsFrom(SIPHeaderField::KIND_FROM, invite);
    if (response != nullptr) ack->copyFieldsFrom(SIPHeaderField::KIND_TO, response);
    if (auto* via = invite->getFieldByType(SIPHeaderField::KIND_VIA, 0)) {
        sip_detail::addNewField(ack, via->clone());
        via->release();
    }
    UniRef<SIPHeaderField_Via> ackVia = UniRef<SIPHeaderField_Via>::adopt(
        static_cast<SIPHeaderField_Via*>(ack->getFieldByType(SIPHeaderField::KIND_VIA, 0)));
    if (!ackVia) {
        logger_->error("Outgoing ACK request does not contain a \"Via\" field.");
    } else if (ackVia->getBranch().isEmpty()) {
        logger_->error("Outgoing ACK request does not contain a branch parameter.");
    }
    ack->copyFieldsFrom(SIPHeaderField::KIND_ROUTE, invite);
    // The ACK of a non-2xx carries the INVITE's Digest credentials.
    copyDigestAuthorization(ack, invite);
    ack->completeHeaders();
    ack->setRemoteAddress(invite->getRemoteAddress());
    ack->setLocalAddress(invite->getLocalAddress());
    return ack;
}

SIPMessage* SIPManager::createCANCEL(SIPMessage* invite) {
    if (invite == nullptr || !invite->isRequest()) return nullptr;
    auto* request = static_cast<SIPRequest*>(invite);
    auto* cancel = new SIPRequest(this, sip_method::CANCEL, request->getRequestURI());
    cancel->copyFieldsFrom(SIPHeaderField::KIND_CALL_ID, invite);
    cancel->copyFieldsFrom(SIPHeaderField::KIND_TO, invite);
    cancel->copyFieldsFrom(SIPHeaderField::KIND_CSEQ, invite);
    cancel->copyFieldsFrom(SIPHeaderField::KIND_FROM, invite);
    cancel->copyFieldsFrom(SIPHeaderField::KIND_VIA, invite);
    if (auto* cseq = static_cast<SIPHeaderField_CSeq*>(
            cancel->getFieldByType(SIPHeaderField::KIND_CSEQ, 0))) {
        cseq->setMethod(sip_method::CANCEL);
        cseq->release();
    } else {
        logger_->error("Cannot find CSeq field while creating CANCEL.");
    }
    cancel->copyFieldsFrom(SIPHeaderField::KIND_ROUTE, invite);
    cancel->completeHeaders();
    cancel->setRemoteAddress(invite->getRemoteAddress());
    cancel->setLocalAddress(invite->getLocalAddress());
    return cancel;
}
