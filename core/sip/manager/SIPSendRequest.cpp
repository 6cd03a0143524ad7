// The one road by which the SIP manager puts a request on the network: Via
// checks, path-dependent completion, target choice, RFC 3263 resolution with
// the outbound proxy as fallback, the transport heuristic, and one copy per
// chosen destination with its addresses rewritten and its client
// transaction.

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/NetUtils.h"
#include "net/socket/UniIPAndPort.h"
#include "net/socket/UniIPAndPortArray.h"
#include "sdp/line/SDPField.h"
#include "sdp/line/SDPFieldO.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/auth/SIPAuth.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPRouteList.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SipFields.h"
#include "sip/resolve/SIPTargetResolver.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

using sip_detail::firstField;

// Resolved-address transport codes.
constexpr int kAddrUDP = 1;
constexpr int kAddrTCP = 2;
constexpr int kAddrTLS = 3;

bool isTransportLess(const UniIPAndPort& entry) {
    const int transport = entry.getTransport();
    return transport != kAddrUDP && transport != kAddrTCP && transport != kAddrTLS;
}

// A secure request keeps a secure target: sips, and never transport=UDP.
void secureTarget(URI& target) {
    target.setScheme(UniStr("sips"));
    if (target.getParameter("transport").equalsIgnoreCase("UDP")) {
        target.removeParameter("transport");
    }
}

bool clientRequestMatches(SIPTransaction* transaction, SIPMessage* request, bool) {
    SIPMessage* own = transaction->requestRef();
    return transaction->getRole() == SIPTransaction::ROLE_CLIENT && own != nullptr &&
           own->getMethod() == request->getMethod() &&
           own->getCSeqNumber() == request->getCSeqNumber() &&
           own->getCallId() == request->getCallId();
}

// A copy's SDP names the address the peer sends its media to: the signalling
// address of the copy's path, in the origin and in every connection line.
void rewriteSdpAddresses(SIPRequest* copy, const UniStr& signalingIp) {
    UniRef<SDPDescSession> sdp = copy->getSDP();
    if (!sdp) return;
    if (UniRef<SDPField> origin = sdp->findField(SDPField::TYPE_O, 0)) {
        static_cast<SDPFieldO*>(origin.get())->setAddress(signalingIp);
    }
    const int sections = sdp->countMedia();
    for (int section = 0; section <= sections; ++section) {
        UniRef<SDPField> connectionLine = sdp->findField(SDPField::TYPE_C, section);
        if (!connectionLine) break;
        connectionLine->setValue(UniStr("IN IP4 ") + signalingIp);
    }
    copy->setSDP(sdp.get());
}

// The copy's top Via: our address, the copy's transport, a branch of its own
// for every fork after the first (a CANCEL keeps the branch it cancels).
void rewriteForkVia(SIPRequest* copy, int fork, int method, const UniStr& protocol,
                    const UniStr& signalingIp, bool presentsCertificate) {
    UniRef<SIPHeaderField_Via> via = firstField<SIPHeaderField_Via>(copy, SIPHeaderField::KIND_VIA);
    if (!via) return;
    if (NetUtils::isIPv4Address(via->getHost())) via->setHost(signalingIp);
    if (fork > 0 && method != sip_method::CANCEL) via->generateBranch();
    via->setTransport(protocol);
    if (presentsCertificate && protocol.equals("TLS")) via->setParam("alias", UniStr());
}

// The Contact: our address, and for an INVITE the transport the dialog's
// later requests are to come back over.
void rewriteForkContact(SIPRequest* copy, int method, const UniStr& protocol, const UniStr& param,
                        const UniStr& signalingIp) {
    UniRef<SIPHeaderField_Contact> contact =
        firstField<SIPHeaderField_Contact>(copy, SIPHeaderField::KIND_CONTACT);
    if (!contact) return;
    URI uri = contact->getURI();
    bool changed = false;
    if (NetUtils::isIPv4Address(uri.getHost())) {
        uri.setHost(signalingIp);
        changed = true;
    }
    if (method == sip_method::INVITE) {
        if (protocol.equals("TCP")) {
            uri.removeParameter("transport");
            uri.addParameter("transport", "tcp");
        } else if (protocol.equals("TLS")) {
            if (uri.getScheme().equalsIgnoreCase("sip")) {
                if (!param.equalsIgnoreCase("TLS")) {
                    uri.removeParameter("transport");
                    uri.addParameter("transport", "tls");
                }
            } else {
                uri.removeParameter("transport");
                uri.addParameter("transport", "tcp");
            }
        }
        changed = true;
    }
    if (changed) contact->setURI(uri);
}

// A From without a user part, or naming an address, takes our address.
void rewriteFromHost(SIPMessage* owner, const UniStr& signalingIp) {
    UniRef<SIPHeaderField_ToFrom> from =
        firstField<SIPHeaderField_ToFrom>(owner, SIPHeaderField::KIND_FROM);
    if (!from) return;
    URI uri = from->getURI();
    if (uri.toString().indexOf('@') < 0 || NetUtils::isIPv4Address(uri.getHost())) {
        uri.setHost(signalingIp);
        from->setURI(uri);
    }
}

// Resend over UDP: the Via says so, and a Contact that asked for TCP no
// longer does.
void switchCopyToUdp(SIPRequest* copy) {
    copy->setViaTransport(UniStr("UDP"));
    UniRef<SIPHeaderField_Contact> contact =
        firstField<SIPHeaderField_Contact>(copy, SIPHeaderField::KIND_CONTACT);
    if (!contact) return;
    URI uri = contact->getURI();
    if (uri.getParameter("transport").equalsIgnoreCase("tcp")) {
        uri.removeParameter("transport");
        contact->setURI(uri);
    }
}

}  // namespace

// One copy of the request on its way to one chosen destination.
struct SIPManager::RequestFork {
    UniRef<SIPRequest> copy;
    DSocketAddr remote;
    UniStr protocol;
    // Over TCP only because the text is too large for UDP.
    bool movedForSize = false;
};

SIPTransaction* SIPManager::transactionOf(SIPRequest* request) {
    return transactions_.find(request, false, &clientRequestMatches);
}

int SIPManager::trySendRequest(SIPMessage* request) {
    if (request == nullptr || !request->isRequest()) return -1;
    return sendRequest(static_cast<SIPRequest*>(request), nullptr, nullptr);
}

int SIPManager::sendRequest(SIPRequest* request, SIPCallHandler* call, bool* secureOut) {
    return sendRequestTelling(request, call, secureOut, nullptr);
}

int SIPManager::sendRequestTelling(SIPRequest* request, SIPCallHandler* call, bool* secureOut,
                                   UniStr* failure, UniRef<SIPTransaction>* created) {
    UniRef<SIPHeaderField_Via> via = checkedVia(request);
    if (!via) return -1;
    completeRequestFields(request);

    const bool secure = request->getRequestURI().isSecure();
    URI target = requestTarget(request, secure);
    if (rfc3581Client_) via->setParam("rport", UniStr());

    const DSocketAddr& cached = request->getRemoteAddress();
    if (request->isRetransmission() && !cached.isNull()) {
        return retransmitToCachedAddress(request, target);
    }
    if (request->isRetransmission()) {
        logger_->warn("sendRequest(): Resolving URI \"%s\" before retransmitting request.",
                      target.toString().c_str());
    }
    UniIPAndPortArray resolved;
    const bool bound = resolveDestinations(request, target, secure, failure, resolved);

    UniIPAndPortArray chosen;
    const bool tcpByPreference = chooseTransports(resolved, target, secure, chosen);
    if (chosen.getCount() == 0) {
        reportNoDestination(target, secure, failure);
        return -1;
    }
    return sendToDestinations(request, chosen, target, secure, bound, tcpByPreference, call,
                              secureOut, failure, created);
}

// The top Via of a request that may leave: one must be there, and it gets a
// branch unless the request is a CANCEL (which must carry the branch of the
// request it cancels). Null when the request must not be sent.
UniRef<SIPHeaderField_Via> SIPManager::checkedVia(SIPRequest* request) {
    UniRef<SIPHeaderField_Via> via =
        firstField<SIPHeaderField_Via>(request, SIPHeaderField::KIND_VIA);
    if (!via) {
        logger_->error(
            "Cannot send a request that does not contain a \"Via\" field. Request not "
            "sent.");
        return nullptr;
    }
    if (via->getBranch().isEmpty()) {
        if (request->getMethod() == sip_method::CANCEL) {
            logger_->error(
                "Cannot send a CANCEL request that does not contain a branch parameter. "
                "Request not sent.");
            return nullptr;
        }
        via->generateBranch();
    }
    return via;
}

// What every request carries whichever path it takes: the endpoint id, the
// signature of a registration's security context, the outbound proxy as the
// first route when routing through it is forced, and a Content-Length.
void SIPManager::completeRequestFields(SIPRequest* request) {
    addEpid(request);
    // A registration with an NTLM or Kerberos context signs what it sends.
    if (auth_ != nullptr) auth_->signMessage(request);
    const SIPEndpointConfig& settings = config();
    if (settings.useOutboundProxy && settings.forceRouting &&
        !request->hasFieldType(SIPHeaderField::KIND_ROUTE)) {
        URI proxy = buildOutboundProxyURI();
        proxy.setParameters(UniStr("lr"));
        SIPRouteList routes;
        routes.append(proxy);
        sip_detail::addNewField(request,
                                new SIPHeaderField_routeset(SIPHeaderField::KIND_ROUTE, routes));
    }
    if (!request->hasFieldType(SIPHeaderField::KIND_CONTENT_LENGTH)) {
        sip_detail::addNewField(request,
                                new SIPHeaderField_integer(SIPHeaderField::KIND_CONTENT_LENGTH,
                                                           request->getContentLength()));
    }
}

// Where the request goes first: the Request-URI, or with loose routing the
// first route (kept secure when the Request-URI is).
URI SIPManager::requestTarget(SIPRequest* request, bool secure) {
    URI target = request->getRequestURI();
    if (request->isLooseRouting()) {
        UniRef<SIPHeaderField_routeset> route =
            firstField<SIPHeaderField_routeset>(request, SIPHeaderField::KIND_ROUTE);
        if (route && route->routesRef().size() > 0) {
            target = *route->routesRef().get(0);
            if (secure) secureTarget(target);
        }
    }
    return target;
}

// A retransmission goes where the first transmission went, unresolved.
int SIPManager::retransmitToCachedAddress(SIPRequest* request, const URI& target) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug(
            "sendRequest(): Retransmitting request using cached network address "
            "%s for URI \"%s\".",
            request->getRemoteAddress().toString().c_str(), target.toString().c_str());
    }
    const UniStr aus = target.getHost();
    return sendMessage(request, true, &aus);
}

// The addresses the request may go to: the cached one for an authentication
// retry, the open connection of a registered peer when the built-in
// registrar serves it (the return is then true: bound to that connection),
// else what RFC 3263 resolution of the target finds.
bool SIPManager::resolveDestinations(SIPRequest* request, URI& target, bool secure, UniStr* failure,
                                     UniIPAndPortArray& resolved) {
    const DSocketAddr& cached = request->getRemoteAddress();
    if (request->isAuthenticationRetry() && !cached.isNull()) {
        logger_->debug(
            "sendRequest(): Retrying authentication using cached network address %s "
            "for URI \"%s\".",
            cached.toString().c_str(), target.toString().c_str());
        UniIPAndPort entry(cached);
        entry.setTransport(UniIPAndPort::transportFromName(request->getViaTransport().c_str()));
        resolved.insert(entry);
        return false;
    }
    UniRef<SIPRFC2616Connection> connection;
    if (endpoint_->runsBuiltinRegistrar()) {
        connection = UniRef<SIPRFC2616Connection>::adopt(findConnectionForRemoteEndpoint(request));
    }
    if (connection) {
        UniIPAndPort entry(connection->getRemoteAddress());
        entry.setTransport(connection->isTLS() ? kAddrTLS : kAddrTCP);
        resolved.insert(entry);
        return true;
    }
    const bool ok = resolveTarget(target, secure, failure, resolved);
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        if (ok) {
            logger_->debug("URI \"%s\" resolves as:", target.toString().c_str());
            for (int i = 0; i < resolved.getCount(); ++i) {
                logger_->debug("  Addr[%d]: %s", i, resolved.getAt(i).toString().c_str());
            }
        } else {
            logger_->debug("Failed to resolve URI \"%s\".", target.toString().c_str());
        }
    }
    return false;
}

// RFC 3263 resolution of the target over the enabled transports; when the
// target does not resolve, the configured outbound proxy takes its place.
// True when some address was found.
bool SIPManager::resolveTarget(URI& target, bool secure, UniStr* failure,
                               UniIPAndPortArray& resolved) {
    unsigned mask = 0;
    if (useUDP_) mask |= SIPTargetResolver::MASK_UDP;
    if (useTCP_) mask |= SIPTargetResolver::MASK_TCP;
    if (useTLS_) mask |= SIPTargetResolver::MASK_TLS;
    if (SIPTargetResolver::performRFC3263Procedure(logger_, dnsClient_.get(), mask, target,
                                                   resolved) &&
        resolved.getCount() > 0) {
        return true;
    }
    logger_->error("sendRequest(): Cannot resolve target URI \"%s\".", target.toString().c_str());
    if (failure != nullptr) {
        *failure = UniStr("the host name \"") + target.getHost() +
                   "\" does not resolve to an IPv4 address";
    }
    if (!config().useOutboundProxy) return false;
    target = buildOutboundProxyURI();
    if (secure) secureTarget(target);
    const bool ok = SIPTargetResolver::performRFC3263Procedure(logger_, dnsClient_.get(), mask,
                                                               target, resolved) &&
                    resolved.getCount() > 0;
    if (ok) {
        logger_->warn("sendRequest(): Using configured remote proxy \"%s\".",
                      target.toString().c_str());
    } else {
        logger_->error(
            "sendRequest(): Cannot resolve configured remote proxy "
            "\"%s\".",
            target.toString().c_str());
    }
    return ok;
}

// The transport heuristic: of the resolved addresses, the first of the
// transport the target and the settings allow, by preference TLS, TCP, UDP;
// an address that resolution gave no transport takes the one the target's
// transport parameter asks for, or the preferred one. True when TCP was
// chosen only by preference (so a refused connection may fall back to UDP).
bool SIPManager::chooseTransports(const UniIPAndPortArray& resolved, const URI& target, bool secure,
                                  UniIPAndPortArray& chosen) {
    const UniStr param = target.getParameter("transport");
    chooseTypedAddress(resolved, secure, chosen);
    bool tcpByPreference = false;
    if (chosen.getCount() == 0) {
        tcpByPreference = chooseTransportLessAddress(resolved, param, secure, chosen);
    }
    if (chosen.getCount() == 0 && useUDP_ && !useTCP_ && !useTLS_ && resolved.getCount() > 0) {
        logger_->warn(
            "RFC-3263 Heuristic: cannot send request using current transport settings. "
            "Ignoring transport configuration.");
        chosen.insertAll(resolved);
    }
    logger_->debug("RFC-3263 Heuristic: added %d destination%s (forking %sabled).",
                   chosen.getCount(), chosen.getCount() == 1 ? "" : "s", "dis");
    return tcpByPreference;
}

// The first resolved address whose transport is enabled: for a secure
// target TCP or TLS, else TLS before TCP before UDP.
void SIPManager::chooseTypedAddress(const UniIPAndPortArray& resolved, bool secure,
                                    UniIPAndPortArray& chosen) {
    auto takeFirst = [&](int transport) {
        for (int i = 0; i < resolved.getCount(); ++i) {
            if (resolved.getAt(i).getTransport() == transport) {
                chosen.insert(resolved.getAt(i));
                return true;
            }
        }
        return false;
    };
    if (!secure) {
        if (!(useTLS_ && takeFirst(kAddrTLS)) && !(useTCP_ && takeFirst(kAddrTCP))) {
            if (useUDP_) takeFirst(kAddrUDP);
        }
        return;
    }
    if (!useTLS_) return;
    for (int i = 0; i < resolved.getCount(); ++i) {
        const int transport = resolved.getAt(i).getTransport();
        if (transport == kAddrTCP || transport == kAddrTLS) {
            chosen.insert(resolved.getAt(i));
            return;
        }
    }
}

// The first address that resolution gave no transport, with the transport
// the target's parameter asks for, or else the preferred enabled one. True
// when that is TCP by preference only.
bool SIPManager::chooseTransportLessAddress(const UniIPAndPortArray& resolved, const UniStr& param,
                                            bool secure, UniIPAndPortArray& chosen) {
    auto takeTransportLess = [&](int transport) {
        for (int i = 0; i < resolved.getCount(); ++i) {
            if (!isTransportLess(resolved.getAt(i))) continue;
            UniIPAndPort entry = resolved.getAt(i);
            entry.setTransport(transport);
            chosen.insert(entry);
            return true;
        }
        return false;
    };
    if (param.equalsIgnoreCase("TCP") && !secure) {
        if (useTCP_) takeTransportLess(kAddrTCP);
        return false;
    }
    bool done = false;
    bool tcpByPreference = false;
    if (secure && useTLS_) done = takeTransportLess(kAddrTLS);
    if (!done && useTCP_ && !secure && !param.equalsIgnoreCase("TLS") &&
        !param.equalsIgnoreCase("UDP")) {
        done = takeTransportLess(kAddrTCP);
        // Preferred, not asked for: a peer that refuses TCP still takes UDP
        // (sendFork).
        tcpByPreference = done;
    }
    if (!done && useUDP_ && !secure && !param.equalsIgnoreCase("TLS")) {
        takeTransportLess(kAddrUDP);
    }
    return tcpByPreference;
}

// No destination: the log line and the caller's words say which setting
// ruled the target out.
void SIPManager::reportNoDestination(const URI& target, bool secure, UniStr* failure) {
    const UniStr param = target.getParameter("transport");
    const char* suffix = "";
    if (useUDP_ && useTCP_ && useTLS_) {
        if (secure && param.equalsIgnoreCase("UDP")) {
            suffix = " (UDP transport not allowed in SIPS URI)";
        }
    } else if (!useTLS_ && (secure || param.equalsIgnoreCase("TLS"))) {
        suffix = " (TLS is disabled)";
    } else if (!useUDP_ && !useTCP_ && !secure && !param.equalsIgnoreCase("TLS") &&
               target.getScheme().equalsIgnoreCase("sip")) {
        suffix = " (TCP and UDP are disabled)";
    }
    logger_->error("Cannot resolve destinations for URI \"%s\"%s.", target.getHost().c_str(),
                   suffix);
    if (failure != nullptr && failure->isEmpty()) {
        *failure = UniStr("no enabled transport reaches \"") + target.getHost() + "\"" + suffix;
    }
}

// One copy per chosen destination, each with its own addresses and client
// transaction; the result is the last copy's.
int SIPManager::sendToDestinations(SIPRequest* request, const UniIPAndPortArray& chosen,
                                   const URI& target, bool secure, bool bound, bool tcpByPreference,
                                   SIPCallHandler* call, bool* secureOut, UniStr* failure,
                                   UniRef<SIPTransaction>* created) {
    int result = -1;
    bool allTls = true;
    UniStr lastDestination;
    UniStr lastProtocol;
    const UniStr aus = target.getHost();
    const UniStr param = target.getParameter("transport");
    for (int fork = 0; fork < chosen.getCount(); ++fork) {
        RequestFork copy = prepareFork(request, chosen.getAt(fork), fork, secure, param);
        // A UDP destination keeps the port that resolution found (an SRV
        // record may name another port than the target's default); only a
        // destination without a port takes the target's.
        if (copy.remote.getPort() == 0) {
            copy.remote.setPort(target.getPortOrDefault());
            copy.copy->setRemoteAddress(copy.remote);
        }
        lastDestination = copy.remote.toString();
        result = sendFork(copy, request->getMethod(), bound, tcpByPreference, aus, call, created,
                          &lastProtocol);
        if (secureOut != nullptr && result >= 0) {
            UniRef<SIPRFC2616Connection> used =
                UniRef<SIPRFC2616Connection>::adopt(getConnection(copy.copy->getConnectionId()));
            allTls = allTls && used && used->isTLS();
        }
    }
    if (secureOut != nullptr) *secureOut = allTls && result >= 0;
    // A connection the peer refused: nothing reached it.
    if (failure != nullptr && result == SEND_CONNECT_REFUSED)
        *failure = UniStr("the connection to ") + lastDestination + " over " + lastProtocol +
                   " was refused";
    return result;
}

// The copy for one destination: its local and remote addresses, and our
// signalling address in its SDP, Via, Contact and From (and the original's
// From); a text too large for UDP moves to TCP.
SIPManager::RequestFork SIPManager::prepareFork(SIPRequest* request,
                                                const UniIPAndPort& destination, int fork,
                                                bool secure, const UniStr& param) {
    const SIPEndpointConfig& settings = config();
    const int method = request->getMethod();
    RequestFork copy;
    copy.protocol =
        UniStr(secure ? "TLS" : UniIPAndPort::transportName(destination.getTransport()));
    DSocketAddr local = settings.bindAddress;
    if (local.isNull()) NetUtils::getLocalAddressTo(local, 1, destination.getAddress());
    const DSocketAddr signalingAddress =
        settings.externalAddress.isNull() ? local : settings.externalAddress;
    if (local.isNull()) {
        UniStrBuf line;
        request->getSummary(line);
        logger_->warn("%sCannot find a valid ip address that matches remote IP %s.", line.c_str(),
                      destination.getAddress().getHostString().c_str());
    }
    copy.copy = UniRef<SIPRequest>::adopt(static_cast<SIPRequest*>(request->clone()));
    DSocketAddr copyLocal = local;
    copyLocal.setPort(secure ? getTlsSignalingPort() : getSignalingPort());
    copy.copy->setLocalAddress(copyLocal);
    copy.remote = destination.getAddress();
    copy.copy->setRemoteAddress(copy.remote);
    UniStr signalingIp;
    if (!settings.externalAddress.isNull()) {
        signalingIp = settings.externalAddress.getHostString();
    } else if (!settings.bindAddress.isNull()) {
        signalingIp = settings.bindAddress.getHostString();
    } else {
        signalingIp = signalingAddress.getHostString();
    }
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug(
            "Fork[%d]: using local=%s, remote=%s, protocol=%s, local signaling IP: "
            "%s.",
            fork, copyLocal.toString().c_str(), copy.remote.toString().c_str(),
            copy.protocol.c_str(), signalingAddress.getHostString().c_str());
    }

    rewriteSdpAddresses(copy.copy.get(), signalingIp);
    rewriteForkVia(copy.copy.get(), fork, method, copy.protocol, signalingIp,
                   (settings.tlsOptions & SIPEndpointConfig::TLS_PRESENT_CLIENT_CERTIFICATE) != 0);
    rewriteForkContact(copy.copy.get(), method, copy.protocol, param, signalingIp);
    rewriteFromHost(copy.copy.get(), signalingIp);
    rewriteFromHost(request, signalingIp);
    moveLargeUdpToTcp(copy, param);
    return copy;
}

// RFC 3261 section 18.1.1: a request text too large for UDP goes over TCP,
// unless the target forces UDP.
void SIPManager::moveLargeUdpToTcp(RequestFork& copy, const UniStr& param) {
    const UniStr text = copy.copy->toString(false);
    if (!copy.protocol.equalsIgnoreCase("UDP") || text.length() <= kMaxUdpMessageBytes) return;
    UniStrBuf line;
    copy.copy->getSummary(line);
    if (param.equalsIgnoreCase("UDP")) {
        logger_->warn(
            "%s Message is %d bytes long. Skipping mandatory switch to TCP due "
            "to forced transport param in RURI.",
            line.c_str(), text.length());
    } else if (useTCP_) {
        copy.protocol = "TCP";
        logger_->info("%s Message is %d bytes long. Switching from UDP to TCP", line.c_str(),
                      text.length());
        copy.copy->setViaTransport(UniStr("TCP"));
        copy.movedForSize = true;
    }
}

// Sends one copy with its client transaction (none for a retransmission,
// an ACK or a CANCEL); the protocol it last went over in lastProtocol.
int SIPManager::sendFork(RequestFork& copy, int method, bool bound, bool tcpByPreference,
                         const UniStr& aus, SIPCallHandler* call, UniRef<SIPTransaction>* created,
                         UniStr* lastProtocol) {
    UniRef<SIPTransaction> transaction;
    if (!copy.copy->isRetransmission() && method != sip_method::ACK &&
        method != sip_method::CANCEL) {
        transaction = UniRef<SIPTransaction>::adopt(
            new SIPTransaction(this, copy.copy.get(), SIPTransaction::ROLE_CLIENT));
        if (call != nullptr) call->setTransaction(transaction.get());
        transactions_.add(transaction.get());
        if (created != nullptr) *created = transaction;
    }
    *lastProtocol = copy.protocol;
    int result = sendMessage(copy.copy.get(), !bound, &aus);
    // TCP that the target did not ask for (a request too large for UDP,
    // RFC 3261 section 18.1.1, or the preference for a target naming no
    // transport) falls back to UDP when the peer refuses the connection:
    // nothing reached it, and a UDP-only agent takes it over UDP.
    if ((copy.movedForSize || tcpByPreference) && useUDP_ && result == SEND_CONNECT_REFUSED) {
        UniStrBuf line;
        copy.copy->getSummary(line);
        logger_->info("%s TCP connection refused. Sending over UDP.", line.c_str());
        switchCopyToUdp(copy.copy.get());
        if (transaction) transaction->startRetransmitting();
        *lastProtocol = "UDP";
        result = sendMessage(copy.copy.get(), !bound, &aus);
    }
    return result;
}
