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

}  // namespace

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
    const int method = request->getMethod();
    UniRef<SIPHeaderField_Via> via =
        firstField<SIPHeaderField_Via>(request, SIPHeaderField::KIND_VIA);
    if (!via) {
        logger_->error(
            "Cannot send a request that does not contain a \"Via\" field. Request not "
            "sent.");
        return -1;
    }
    if (via->getBranch().isEmpty()) {
        if (method == sip_method::CANCEL) {
            logger_->error(
                "Cannot send a CANCEL request that does not contain a branch parameter. "
                "Request not sent.");
            return -1;
        }
        via->generateBranch();
    }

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

    URI target = request->getRequestURI();
    const bool secure = target.isSecure();
    if (request->isLooseRouting()) {
        UniRef<SIPHeaderField_routeset> route =
            firstField<SIPHeaderField_routeset>(request, SIPHeaderField::KIND_ROUTE);
        if (route && route->routesRef().size() > 0) {
            target = *route->routesRef().get(0);
            if (secure) secureTarget(target);
        }
    }
    if (rfc3581Client_) via->setParam("rport", UniStr());

    // --- destinations ---
    const DSocketAddr& cached = request->getRemoteAddress();
    UniIPAndPortArray resolved;
    bool bound = false;
    if (request->isRetransmission() && !cached.isNull()) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug(
                "sendRequest(): Retransmitting request using cached network address "
                "%s for URI \"%s\".",
                cached.toString().c_str(), target.toString().c_str());
        }
        const UniStr aus = target.getHost();
        return sendMessage(request, true, &aus);
    }
    if (request->isRetransmission()) {
        logger_->warn("sendRequest(): Resolving URI \"%s\" before retransmitting request.",
                      target.toString().c_str());
    }
    if (request->isAuthenticationRetry() && !cached.isNull()) {
        logger_->debug(
            "sendRequest(): Retrying authentication using cached network address %s "
            "for URI \"%s\".",
            cached.toString().c_str(), target.toString().c_str());
        UniIPAndPort entry(cached);
        entry.setTransport(UniIPAndPort::transportFromName(request->getViaTransport().c_str()));
        resolved.insert(entry);
    } else {
        UniRef<SIPRFC2616Connection> connection;
        if (endpoint_->runsBuiltinRegistrar()) {
            connection =
                UniRef<SIPRFC2616Connection>::adopt(findConnectionForRemoteEndpoint(request));
        }
        if (connection) {
            UniIPAndPort entry(connection->getRemoteAddress());
            entry.setTransport(connection->isTLS() ? kAddrTLS : kAddrTCP);
            resolved.insert(entry);
            bound = true;
        } else {
            unsigned mask = 0;
            if (useUDP_) mask |= SIPTargetResolver::MASK_UDP;
            if (useTCP_) mask |= SIPTargetResolver::MASK_TCP;
            if (useTLS_) mask |= SIPTargetResolver::MASK_TLS;
            bool ok = SIPTargetResolver::performRFC3263Procedure(logger_, dnsClient_.get(), mask,
                                                                 target, resolved) &&
                      resolved.getCount() > 0;
            if (!ok) {
                logger_->error("sendRequest(): Cannot resolve target URI \"%s\".",
                               target.toString().c_str());
                if (failure != nullptr) {
                    *failure = UniStr("the host name \"") + target.getHost() +
                               "\" does not resolve to an IPv4 address";
                }
                if (settings.useOutboundProxy) {
                    target = buildOutboundProxyURI();
                    if (secure) secureTarget(target);
                    ok = SIPTargetResolver::performRFC3263Procedure(logger_, dnsClient_.get(), mask,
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
                }
            }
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
        }
    }

    // --- the transport heuristic ---
    const UniStr param = target.getParameter("transport");
    UniIPAndPortArray chosen;
    auto takeFirst = [&](int transport) {
        for (int i = 0; i < resolved.getCount(); ++i) {
            if (resolved.getAt(i).getTransport() == transport) {
                chosen.insert(resolved.getAt(i));
                return true;
            }
        }
        return false;
    };
    if (secure) {
        if (useTLS_) {
            for (int i = 0; i < resolved.getCount(); ++i) {
                const int transport = resolved.getAt(i).getTransport();
                if (transport == kAddrTCP || transport == kAddrTLS) {
                    chosen.insert(resolved.getAt(i));
                    break;
                }
            }
        }
    } else if (!(useTLS_ && takeFirst(kAddrTLS)) && !(useTCP_ && takeFirst(kAddrTCP))) {
        if (useUDP_) takeFirst(kAddrUDP);
    }
    bool tcpByPreference = false;
    if (chosen.getCount() == 0) {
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
        } else {
            bool done = false;
            if (secure && useTLS_) done = takeTransportLess(kAddrTLS);
            if (!done && useTCP_ && !secure && !param.equalsIgnoreCase("TLS") &&
                !param.equalsIgnoreCase("UDP")) {
                done = takeTransportLess(kAddrTCP);
                // Preferred, not asked for: a peer that refuses TCP still
                // takes UDP (below).
                tcpByPreference = done;
            }
            if (!done && useUDP_ && !secure && !param.equalsIgnoreCase("TLS")) {
                takeTransportLess(kAddrUDP);
            }
        }
    }
    if (chosen.getCount() == 0 && useUDP_ && !useTCP_ && !useTLS_ && resolved.getCount() > 0) {
        logger_->warn(
            "RFC-3263 Heuristic: cannot send request using current transport settings. "
            "Ignoring transport configuration.");
        chosen.insertAll(resolved);
    }
    logger_->debug("RFC-3263 Heuristic: added %d destination%s (forking %sabled).",
                   chosen.getCount(), chosen.getCount() == 1 ? "" : "s", "dis");
    if (chosen.getCount() == 0) {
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
        return -1;
    }

    // --- one copy per destination ---
    int result = -1;
    bool allTls = true;
    UniStr lastDestination;
    UniStr lastProtocol;
    const UniStr aus = target.getHost();
    for (int fork = 0; fork < chosen.getCount(); ++fork) {
        const UniIPAndPort& destination = chosen.getAt(fork);
        UniStr protocol(secure ? "TLS" : UniIPAndPort::transportName(destination.getTransport()));
        DSocketAddr local = settings.bindAddress;
        if (local.isNull()) NetUtils::getLocalAddressTo(local, 1, destination.getAddress());
        const DSocketAddr signalingAddress =
            settings.externalAddress.isNull() ? local : settings.externalAddress;
        if (local.isNull()) {
            UniStrBuf line;
            request->getSummary(line);
            logger_->warn("%sCannot find a valid ip address that matches remote IP %s.",
                          line.c_str(), destination.getAddress().getHostString().c_str());
        }
        UniRef<SIPRequest> copy =
            UniRef<SIPRequest>::adopt(static_cast<SIPRequest*>(request->clone()));
        DSocketAddr copyLocal = local;
        copyLocal.setPort(secure ? getTlsSignalingPort() : getSignalingPort());
        copy->setLocalAddress(copyLocal);
        DSocketAddr remote = destination.getAddress();
        copy->setRemoteAddress(remote);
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
                fork, copyLocal.toString().c_str(), remote.toString().c_str(), protocol.c_str(),
                signalingAddress.getHostString().c_str());
        }

        if (UniRef<SDPDescSession> sdp = copy->getSDP()) {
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

        UniRef<SIPHeaderField_Via> copyVia =
            firstField<SIPHeaderField_Via>(copy.get(), SIPHeaderField::KIND_VIA);
        if (copyVia) {
            if (NetUtils::isIPv4Address(copyVia->getHost())) copyVia->setHost(signalingIp);
            if (fork > 0 && method != sip_method::CANCEL) copyVia->generateBranch();
            copyVia->setTransport(protocol);
            if ((settings.tlsOptions & SIPEndpointConfig::TLS_PRESENT_CLIENT_CERTIFICATE) != 0 &&
                protocol.equals("TLS")) {
                copyVia->setParam("alias", UniStr());
            }
        }
        if (UniRef<SIPHeaderField_Contact> contact =
                firstField<SIPHeaderField_Contact>(copy.get(), SIPHeaderField::KIND_CONTACT)) {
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
        for (SIPMessage* owner :
             {static_cast<SIPMessage*>(copy.get()), static_cast<SIPMessage*>(request)}) {
            UniRef<SIPHeaderField_ToFrom> from =
                firstField<SIPHeaderField_ToFrom>(owner, SIPHeaderField::KIND_FROM);
            if (!from) continue;
            URI uri = from->getURI();
            if (uri.toString().indexOf('@') < 0 || NetUtils::isIPv4Address(uri.getHost())) {
                uri.setHost(signalingIp);
                from->setURI(uri);
            }
        }

        const UniStr text = copy->toString(false);
        bool movedForSize = false;
        if (protocol.equalsIgnoreCase("UDP") && text.length() > kMaxUdpMessageBytes) {
            UniStrBuf line;
            copy->getSummary(line);
            if (param.equalsIgnoreCase("UDP")) {
                logger_->warn(
                    "%s Message is %d bytes long. Skipping mandatory switch to TCP due "
                    "to forced transport param in RURI.",
                    line.c_str(), text.length());
            } else if (useTCP_) {
                protocol = "TCP";
                logger_->info("%s Message is %d bytes long. Switching from UDP to TCP",
                              line.c_str(), text.length());
                copy->setViaTransport(UniStr("TCP"));
                movedForSize = true;
            }
        }
        // A UDP destination keeps the port that resolution found (an SRV
        // record may name another port than the target's default); only a
        // destination without a port takes the target's.
        if (remote.getPort() == 0) {
            remote.setPort(target.getPortOrDefault());
            copy->setRemoteAddress(remote);
        }

        UniRef<SIPTransaction> transaction;
        if (!copy->isRetransmission() && method != sip_method::ACK &&
            method != sip_method::CANCEL) {
            transaction = UniRef<SIPTransaction>::adopt(
                new SIPTransaction(this, copy.get(), SIPTransaction::ROLE_CLIENT));
            if (call != nullptr) call->setTransaction(transaction.get());
            transactions_.add(transaction.get());
            if (created != nullptr) *created = transaction;
        }
        lastDestination = remote.toString();
        lastProtocol = protocol;
        result = sendMessage(copy.get(), !bound, &aus);
        // TCP that the target did not ask for (a request too large for UDP,
        // RFC 3261 section 18.1.1, or the preference for a target naming no
        // transport) falls back to UDP when the peer refuses the connection:
        // nothing reached it, and a UDP-only agent takes it over UDP.
        if ((movedForSize || tcpByPreference) && useUDP_ && result == SEND_CONNECT_REFUSED) {
            UniStrBuf line;
            copy->getSummary(line);
            logger_->info("%s TCP connection refused. Sending over UDP.", line.c_str());
            copy->setViaTransport(UniStr("UDP"));
            if (UniRef<SIPHeaderField_Contact> contact =
                    firstField<SIPHeaderField_Contact>(copy.get(), SIPHeaderField::KIND_CONTACT)) {
                URI uri = contact->getURI();
                if (uri.getParameter("transport").equalsIgnoreCase("tcp")) {
                    uri.removeParameter("transport");
                    contact->setURI(uri);
                }
            }
            if (transaction) transaction->startRetransmitting();
            lastProtocol = "UDP";
            result = sendMessage(copy.get(), !bound, &aus);
        }
        if (secureOut != nullptr && result >= 0) {
            UniRef<SIPRFC2616Connection> used =
                UniRef<SIPRFC2616Connection>::adopt(getConnection(copy->getConnectionId()));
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
