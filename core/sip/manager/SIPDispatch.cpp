// The incoming side of the SIP manager, on call-control threads: Via stamping,
// the matching of messages to transactions, the hand-off to transactions and
// dialogs, and the building and sending of responses. What responses and
// unclaimed requests mean to calls and registrations is in SIPOutcomes.cpp.

#include <mutex>
#include <string_view>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/NetUtils.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPInstantMessage.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/auth/SIPAuth.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/message/SipFields.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transaction/SIPTransactionRecord.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

constexpr const char* kMagicCookie = "z9hG4bK";
// Termination cause of a dialog whose INVITE got no answer until Timer B.
constexpr int kCauseIctTimerB = 8;
constexpr int kMaxRport = 65535;

using ViaRef = UniRef<SIPHeaderField_Via>;

ViaRef topVia(SIPMessage* message) {
    return ViaRef::adopt(
        static_cast<SIPHeaderField_Via*>(message->getFieldByType(SIPHeaderField::KIND_VIA, 0)));
}

bool sameText(const UniStrAbstract& a, const UniStrAbstract& b) {
    return a.length() == b.length() && a.view() == b.view();
}

bool sameText(const UniStrAbstract& a, std::string_view b) {
    return static_cast<size_t>(a.length()) == b.size() && a.view() == b;
}

int cseqMethod(SIPMessage* message) {
    auto* cseq =
        static_cast<SIPHeaderField_CSeq*>(message->getFieldByType(SIPHeaderField::KIND_CSEQ, 0));
    if (cseq == nullptr) return 0;
    const int method = cseq->getMethod();
    cseq->release();
    return method;
}

URI requestUriOf(SIPMessage* message) {
    return message->isRequest() ? static_cast<SIPRequest*>(message)->getRequestURI() : URI();
}

// The text of an address for a "received" parameter: dotted IPv4, IPv6 in
// brackets, "null" without an address.
UniStr receivedText(const DSocketAddr& address) {
    if (address.isNull()) return UniStr("null");
    if (address.getFamily() == AF_INET6) return UniStr("[") + address.getHostString() + "]";
    return address.getHostString();
}

// Where a response to the request goes (RFC 3261 section 18.2.2). A request
// that came on a stream connection is answered on that connection
// (*reliable), whatever transport its Via names: the connection is where the
// sender is. One that came by UDP is answered by UDP to the top Via's maddr,
// else its "received" address (the source the transport stamped, so a sent-by
// naming another host redirects nothing), else its sent-by host; at the
// sent-by port (5060 without one), or at the "rport" a NAT-ed client asked
// for. False without a Via; *destination stays untouched unless the host is
// an IPv4 address.
bool responseRoute(SIPMessage* request, bool* reliable, DSocketAddr* destination) {
    ViaRef via = topVia(request);
    if (!via) return false;
    *reliable = request->getConnectionId() >= 0;
    if (*reliable) return true;
    int port = via->getPort();
    if (port <= 0) port = SIPManager::defaultPortForTransportBit(SIPManager::TRANSPORT_UDP);
    UniStr host = via->getHost();
    const bool hasMaddr = via->findParam("maddr") >= 0;
    if (!via->getParam("maddr").isEmpty()) host = via->getParam("maddr");
    const bool hasReceived = via->findParam("received") >= 0;
    if (!via->getParam("received").isEmpty()) host = via->getParam("received");
    if (!hasMaddr && hasReceived && via->findParam("rport") >= 0) {
        const int rport = via->getParam("rport").toInt();
        if (rport > 0 && rport <= kMaxRport) port = rport;
    }
    if (!host.isEmpty() && NetUtils::isIPv4Address(host)) {
        DSocketAddr address;
        address.setFromIPString(host);
        address.setPort(port);
        if (!address.isNull()) *destination = address;
    }
    return true;
}

// Marks a matched request that is an ACK or an INVITE as the rules want.
void markMatchedRequest(SIPTransaction* transaction, SIPMessage* request, bool mark) {
    const int method = request->getMethod();
    if (method == sip_method::ACK) {
        if (!transaction->isAckSeen()) {
            transaction->setAckSeen(true);
        } else if (mark) {
            request->setRetransmission(true);
        }
    } else if (method == sip_method::INVITE && mark) {
        request->setRetransmission(true);
    }
}

// --- matching ------------------------------------------------------------------------------

// The rules of matchTransaction against what a completed non-INVITE server
// transaction kept of its request (SIPTransactionRecord).
bool matchRecord(SIPTransaction* transaction, const SIPTransactionRecord& own, SIPMessage* message,
                 bool mark) {
    ViaRef received = topVia(message);
    if (!received) return false;
    if (!message->isRequest()) {
        if (!sameText(received->getBranch(), own.branch())) return false;
        if (message->getMethod() != transaction->getMethod()) return false;
        if (mark && message->getCode() == own.status()) message->setRetransmission(true);
        return true;
    }
    const int method = message->getMethod();
    if (received->getBranch().startsWith(kMagicCookie)) {
        if (!sameText(received->getBranch(), own.branch())) return false;
        if (!sameText(received->getHostPort(), own.sentBy())) return false;
        const bool methodFits = method == sip_method::CANCEL ||
                                method == transaction->getMethod() ||
                                (method == sip_method::ACK && transaction->isInvite());
        if (!methodFits) return false;
        markMatchedRequest(transaction, message, mark);
        return true;
    }
    if (own.requestUri() == nullptr || !requestUriOf(message).equals(*own.requestUri())) {
        return false;
    }
    if (!sameText(message->getFromTag(), own.fromTag())) return false;
    if (!sameText(message->getCallId(), own.callId())) return false;
    if (message->getCSeqNumber() != own.cseq()) return false;
    if (!sameText(received->getText(false), own.viaText())) return false;
    if (method == sip_method::ACK) {
        if (!sameText(message->getToTag(), own.responseToTag())) return false;
        markMatchedRequest(transaction, message, mark);
        return true;
    }
    if (!sameText(message->getToTag(), own.toTag())) return false;
    if (method != sip_method::CANCEL && cseqMethod(message) != own.cseqMethod()) return false;
    if (mark) message->setRetransmission(true);
    return true;
}

}  // namespace

bool SIPManager::matchTransaction(SIPTransaction* transaction, SIPMessage* message, bool mark) {
    if (message == nullptr) return false;
    if (const SIPTransactionRecord* record = transaction->record()) {
        return matchRecord(transaction, *record, message, mark);
    }
    // A held reference: a non-INVITE server transaction may let its request
    // go on another thread, after publishing its record.
    UniRef<SIPMessage> held = transaction->getRequest();
    if (!held) {
        const SIPTransactionRecord* record = transaction->record();
        return record != nullptr && matchRecord(transaction, *record, message, mark);
    }
    SIPMessage* own = held.get();
    ViaRef received = topVia(message);
    ViaRef reference = topVia(own);
    if (!received || !reference) return false;

    if (!message->isRequest()) {
        if (!sameText(received->getBranch(), reference->getBranch())) return false;
        if (message->getMethod() != transaction->getMethod()) return false;
        if (mark && message->getCode() == transaction->getLastResponseStatus()) {
            message->setRetransmission(true);
        }
        return true;
    }

    const int method = message->getMethod();
    if (received->getBranch().startsWith(kMagicCookie)) {
        if (!sameText(received->getBranch(), reference->getBranch())) return false;
        if (!sameText(received->getHostPort(), reference->getHostPort())) return false;
        const bool methodFits = method == sip_method::CANCEL ||
                                method == transaction->getMethod() ||
                                (method == sip_method::ACK && transaction->isInvite());
        if (!methodFits) return false;
        markMatchedRequest(transaction, message, mark);
        return true;
    }

    // RFC 2543 peers: the request's identifying fields must all agree.
    if (!requestUriOf(message).equals(requestUriOf(own))) return false;
    if (!sameText(message->getFromTag(), own->getFromTag())) return false;
    if (!sameText(message->getCallId(), own->getCallId())) return false;
    if (message->getCSeqNumber() != own->getCSeqNumber()) return false;
    if (!sameText(received->getText(false), reference->getText(false))) return false;
    if (method == sip_method::ACK) {
        UniRef<SIPMessage> last = transaction->getLastResponse();
        if (!last || !sameText(message->getToTag(), last->getToTag())) return false;
        markMatchedRequest(transaction, message, mark);
        return true;
    }
    if (!sameText(message->getToTag(), own->getToTag())) return false;
    if (method != sip_method::CANCEL && cseqMethod(message) != cseqMethod(own)) return false;
    if (mark) message->setRetransmission(true);
    return true;
}

bool SIPManager::isLoopedRequest(SIPMessage* request) {
    if (isShuttingDown() || request == nullptr) return false;
    // The request's CSeq and From tag are read only when a client
    // transaction shares its Call-ID (rarely: most requests start calls).
    bool read = false;
    int cseq = -1;
    UniStr fromTag;
    return transactions_.anyClientWithCallId(request->getCallId(), [&](SIPTransaction* t) {
        SIPMessage* own = t->requestRef();
        if (own == nullptr) return false;
        if (!read) {
            cseq = request->getCSeqNumber();
            fromTag = request->getFromTag();
            read = true;
        }
        return own->getCSeqNumber() == cseq && sameText(own->getFromTag(), fromTag) &&
               !matchTransaction(t, request, false);
    });
}

// --- stamping -------------------------------------------------------------------------------

void SIPManager::stampVia(SIPMessage* request) {
    ViaRef via = topVia(request);
    if (!via) return;
    const DSocketAddr& source = request->getRemoteAddress();
    via->setParam("received", receivedText(source));
    if (via->findParam("rport") >= 0 && via->getParam("rport").isEmpty() && source.getPort() != 0) {
        UniStr port;
        port += source.getPort();
        via->setParam("rport", port);
    }
    const uint32_t options = config().tlsOptions;
    if ((options & SIPEndpointConfig::TLS_USE_ALIASES) == 0 ||
        !via->getTransport().equalsIgnoreCase("TLS")) {
        return;
    }
    if ((options & SIPEndpointConfig::TLS_ALIAS_WITHOUT_VIA_PARAMETER) == 0 &&
        via->findParam("alias") < 0) {
        return;
    }
    UniRef<SIPRFC2616Connection> connection =
        UniRef<SIPRFC2616Connection>::adopt(getConnection(request->getConnectionId()));
    if (!connection) return;
    if ((options & SIPEndpointConfig::TLS_ALIAS_NEEDS_SIP_DOMAIN) != 0 &&
        connection->getSipDomainCount() == 0) {
        return;
    }
    const int port = via->getPort() > 0 ? via->getPort() : kDefaultSipsPort;
    if (connection->getAliasPort() <= 0) {
        connection->setAliasPort(port);
    } else if (connection->getAliasPort() != port) {
        logger_->warn("RFC-5923: alias port mismatch.");
    }
}

// --- dispatch ---------------------------------------------------------------------------------

bool SIPManager::onIncomingRequest(SIPRequest* request) {
    if (request == nullptr) return false;
    stampVia(request);
    if (auth_ != nullptr) auth_->onAuthenticationInfo(request);
    const int method = request->getMethod();
    if (method == sip_method::CANCEL) {
        SIPTransaction* cancelled = findTransaction(request, false);
        if (cancelled == nullptr) {
            UniRef<SIPResponse> response =
                createResponseFor(request, sip_status::kCallOrTransactionDoesNotExist);
            const bool sent = transmitResponse(request, response.get());
            logger_->warn(
                "onIncomingRequest(): Cannot find transaction of incoming CANCEL request.");
            return sent;
        }
        cancelled->release();
    }
    if (SIPTransaction* transaction = findTransaction(request, true)) {
        transaction->onIncomingRequest(request);
        transaction->release();
        return true;
    }
    if (method == sip_method::INVITE) {
        if (SIPManagedDialog* dialog = findDialogForMessage(request, ROLE_SERVER)) {
            const bool repeat = dialog->isRetransmittedRequest(request);
            dialog->release();
            if (repeat) return true;
        }
    } else if (method == sip_method::ACK) {
        SIPManagedDialog* dialog = findDialogForMessage(request, ROLE_SERVER);
        if (dialog != nullptr) {
            dialog->onIncomingRequest(request, nullptr);
            dialog->release();
        }
        return true;
    }
    auto* transaction = new SIPTransaction(this, request, SIPTransaction::ROLE_SERVER);
    transactions_.add(transaction);
    if (!refuseUnacceptable(transaction, request)) transaction->onIncomingRequest(request);
    transaction->release();
    return true;
}

bool SIPManager::onIncomingResponse(SIPResponse* response) {
    if (response == nullptr) return false;
    if (SIPTransaction* transaction = findTransaction(response, true)) {
        if (auth_ != nullptr) auth_->onAuthenticationInfo(response);
        bool result = true;
        if (response->getMethod() != sip_method::CANCEL) {
            result = transaction->onIncomingResponse(response);
        }
        transaction->release();
        return result;
    }
    if (SIPManagedDialog* dialog = findDialogForMessage(response, ROLE_CLIENT)) {
        if (response->isSuccess()) response->setRetransmission(true);
        dialog->onIncomingResponse(response);
        dialog->release();
        return false;
    }
    logger_->error(
        "onIncomingResponse(): Cannot find transaction nor dialog of incoming response "
        "%d_%s_%s, DROPPING response.",
        response->getStatusCode(), SIPMessage::methodName(response->getMethod()),
        response->getCallId().c_str());
    return false;
}

// --- responses --------------------------------------------------------------------------------

UniRef<SIPResponse> SIPManager::createResponseFor(SIPMessage* request, int statusCode) {
    auto response = UniRef<SIPResponse>::adopt(new SIPResponse(this, statusCode));
    const int method = request->getMethod();
    if (sip_status::isProvisional(statusCode)) {
        if (method != sip_method::INVITE && method != sip_method::REFER) {
            logger_->warn(
                "createResponseFor() is creating a provisional response for a "
                "non-INVITE/REFER request.");
        }
        if (statusCode == sip_status::kTrying) {
            response->copyFieldsFrom(SIPHeaderField::kindFromName(UniStr("Timestamp")), request);
        }
    }
    // The request's fields are listed once and copied kind by kind, in the
    // response's order; the first To copy gets our tag when it has none. Via
    // and CSeq stay as the request carries them (RFC 3261 section 8.2.6.2):
    // a request whose CSeq names another method is refused as malformed
    // before it is answered at all.
    UniHeader::Fields* fields = request->getFieldsByType(0);
    auto copyKind = [&](int kind, auto adjustFirst) {
        bool first = true;
        for (int i = 0; i < fields->size(); ++i) {
            auto* field = static_cast<UniHeaderField*>(fields->get(i));
            if (field->getType() != kind) continue;
            UniHeaderField* copy = field->clone();
            if (first) adjustFirst(copy);
            first = false;
            response->addField(copy);
            copy->release();
        }
    };
    auto asIs = [](UniHeaderField*) {};
    copyKind(SIPHeaderField::KIND_FROM, asIs);
    copyKind(SIPHeaderField::KIND_CALL_ID, asIs);
    copyKind(SIPHeaderField::KIND_CSEQ, asIs);
    copyKind(SIPHeaderField::KIND_VIA, asIs);
    copyKind(SIPHeaderField::KIND_TO, [](UniHeaderField* copy) {
        auto* to = static_cast<SIPHeaderField_ToFrom*>(copy);
        if (to->getTag().isEmpty()) to->generateTag();
    });
    for (int i = 0; i < fields->size(); ++i) {
        static_cast<UniHeaderField*>(fields->get(i))->release();
    }
    delete fields;
    response->setRemoteAddress(request->getRemoteAddress());
    response->setLocalAddress(request->getLocalAddress());
    return response;
}

bool SIPManager::transmitResponse(SIPMessage* request, SIPMessage* response) {
    return transmitResponseDatagram(request, response, nullptr, nullptr);
}

bool SIPManager::transmitResponseDatagram(SIPMessage* request, SIPMessage* response,
                                          std::string* datagram, DSocketAddr* destination) {
    bool reliable = false;
    DSocketAddr target;
    if (!responseRoute(request, &reliable, &target)) {
        logger_->error(
            "Cannot send response to a request that does not contain a \"Via\" field. "
            "Response not sent.");
        return false;
    }
    addUserAgent(response);
    if (auth_ != nullptr) auth_->signMessage(response);
    if (!response->hasFieldType(SIPHeaderField::KIND_CONTENT_LENGTH)) {
        sip_detail::addNewField(
            response, new SIPHeaderField_integer(SIPHeaderField::KIND_CONTENT_LENGTH,
                                                 response->getBody().getContent().length()));
    }
    addEpid(response);

    if (reliable) {
        response->setConnectionId(request->getConnectionId());
    } else if (!target.isNull()) {
        response->setRemoteAddress(target);
    }
    const bool sent = sendMessage(response, false, nullptr, datagram) >= 0;
    if (sent && destination != nullptr && datagram != nullptr && !datagram->empty()) {
        *destination = response->getRemoteAddress();
    }
    return sent;
}

bool SIPManager::retransmitResponseDatagram(SIPMessage* request,
                                            const SIPTransactionRecord& record) {
    // The same destination rule as transmitResponse, on the retransmitted
    // request's (freshly stamped) Via; without a usable address the datagram
    // goes where the first copy went.
    bool reliable = false;
    DSocketAddr target;
    if (!responseRoute(request, &reliable, &target)) {
        logger_->error(
            "Cannot send response to a request that does not contain a \"Via\" field. "
            "Response not sent.");
        return false;
    }
    if (reliable || target.isNull()) target = record.destination();
    return sendRecordedDatagram(record, target) >= 0;
}

// --- what server transactions hand over -----------------------------------------------------

int SIPManager::offerRequestToDialog(SIPTransaction* transaction, SIPMessage* request,
                                     SIPResponse** errorResponse) {
    SIPManagedDialog* dialog = findDialogForMessage(request, transaction->getRole());
    if (dialog == nullptr) return DIALOG_NONE;
    const int result = dialog->onIncomingRequest(request, errorResponse);
    dialog->release();
    return result;
}

void SIPManager::onInviteTimedOut(SIPTransaction* transaction) {
    UniRef<SIPMessage> request = transaction->getRequest();
    if (SIPManagedDialog* dialog = findDialogForMessage(request.get(), ROLE_CLIENT)) {
        dialog->terminateSaying(kCauseIctTimerB, 0, transaction->getTransportFailure());
        dialog->release();
    }
}

SIPManagedDialog* SIPManager::findDialogForRecord(const SIPTransactionRecord& record) {
    // findDialogForMessage's server rule on the recorded texts.
    auto text = [](std::string_view piece) {
        return UniStr(piece.data(), static_cast<int>(piece.size()));
    };
    const UniStr callId = text(record.callId());
    const UniStr remoteTag = text(record.fromTag());
    const UniStr localTag = text(record.toTag());
    SIPManagedDialog* dialog = findDialogById(callId, remoteTag, localTag);
    if (dialog == nullptr && localTag.isEmpty() && record.method() == sip_method::CANCEL) {
        dialog = findServerDialogOfInitialRequest(callId, remoteTag);
    }
    if (dialog != nullptr) {
        DSocketAddr local = dialog->getLocalAddress();
        if (local.isNull()) {
            dialog->setLocalAddress(record.localAddress());
        } else if (local.getPort() == 0) {
            local.setPort(record.localAddress().getPort());
            dialog->setLocalAddress(local);
        }
    }
    return dialog;
}

void SIPManager::postTransactionTimerEvent(SIPTransaction* transaction, EvEvent* event) {
    UniRef<SIPCallHandler> call;
    {
        UniRef<SIPMessage> request = transaction->getRequest();
        const SIPTransactionRecord* record = request ? nullptr : transaction->record();
        SIPManagedDialog* dialog =
            record != nullptr ? findDialogForRecord(*record)
                              : findDialogForMessage(request.get(), transaction->getRole());
        if (dialog != nullptr) {
            call = dialog->getCall();
            dialog->release();
        }
    }
    if (!call) call = UniRef<SIPCallHandler>::adopt(findCallForTransaction(transaction));
    if (call) {
        call->postTransactionEvent(transaction, event);
    } else {
        endpoint_->postTransactionEvent(transaction, event);
    }
}
