// The transport layer of the SIP manager for outgoing messages: the choice of
// a stream connection (reused, aliased or new, directly or through the HTTP
// tunnel), UDP with its size limit, and the transmission log lines.

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/auth/HttpProxyAuth.h"
#include "net/socket/DSocketIP.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/NetUtils.h"
#include "net/socket/WriterDSocket.h"
#include "net/tls/AuthSSPI.h"
#include "net/tunnel/DSocketTCPClient_Tunneled.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPRemoteEndpoint.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/header/SipText.h"
#include "sip/manager/SIPManager.h"
#include "sip/manager/detail/SIPLogMask.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transaction/SIPTransactionRecord.h"
#include "sip/transport/SIPRFC2616Connection.h"

int SIPManager::sendMessage(SIPMessage* message, bool newConnectionAllowed, const UniStr* aus,
                            std::string* udpDatagram) {
    if (message == nullptr) return SEND_NO_MESSAGE;
    UniRef<SIPMessage> held(message);
    const UniStr transport = message->getViaTransport();
    bool tcp = transport.equalsIgnoreCase("TCP");
    bool tls = transport.equalsIgnoreCase("TLS");

    UniRef<SIPRFC2616Connection> connection;
    if (message->getConnectionId() >= 0) {
        connection = UniRef<SIPRFC2616Connection>::adopt(getConnection(message->getConnectionId()));
    }
    if (!message->isRequest()) {
        // A response leaves the way its request came (responseRoute): on the
        // request's connection, else by UDP, whatever transport the Via names.
        const bool onConnection = message->getConnectionId() >= 0;
        tls = onConnection && connection && connection->isTLS();
        tcp = onConnection && !tls;
    }
    UniRef<SIPRFC2616Connection> preferred;
    if (message->getPreferredConnectionId() >= 0) {
        preferred =
            UniRef<SIPRFC2616Connection>::adopt(getConnection(message->getPreferredConnectionId()));
        if (preferred && tls && !preferred->isTLS()) preferred.reset();
    }
    // A response over UDP leaves by the UDP socket whatever connection is
    // found, and the search changes nothing for a response: it is skipped.
    const bool udpResponse = !tcp && !tls && !message->isRequest();
    if (!connection && !udpResponse) {
        connection = UniRef<SIPRFC2616Connection>::adopt(findConnectionForRemoteEndpoint(message));
        if (!connection && tls && aus != nullptr &&
            (config().tlsOptions & SIPEndpointConfig::TLS_USE_ALIASES) != 0) {
            connection = UniRef<SIPRFC2616Connection>::adopt(findAliasedConnection(message, *aus));
        }
    }

    const DSocketAddr destination =
        (tcp || tls) && connection ? connection->getRemoteAddress() : message->getRemoteAddress();
    if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) logOutgoing(message, destination);
    // A request whose Via names no transport we speak is not sent at all.
    if (tcp || tls || !message->isRequest() || transport.equalsIgnoreCase("UDP")) {
        traceMessage(SIPTracedMessage::Direction::SENT,
                     tls   ? "TLS"
                     : tcp ? "TCP"
                           : "UDP",
                     message, destination, {});
    }

    if (tcp || tls) {
        int result = SEND_NO_CONNECTION;
        UniStr text;
        if (preferred || connection) text = message->toString(false);
        if (preferred) {
            result = sendOnConnection(text, preferred.get());
            if (result == text.length()) newConnectionAllowed = false;
        }
        if (result != text.length() && connection) {
            result = sendOnConnection(text, connection.get());
            newConnectionAllowed = false;
        }
        if (newConnectionAllowed) {
            const DSocketAddr& remote = message->getRemoteAddress();
            result = sendToStreamDestination(message, remote.getHostString(), remote.getPort(), tls,
                                             aus);
        }
        return result;
    }
    if (!message->isRequest() || transport.equalsIgnoreCase("UDP")) {
        return sendDataUDP(message, udpDatagram);
    }
    return SEND_NO_CONNECTION;
}

void SIPManager::logOutgoing(SIPMessage* message, const DSocketAddr& destination) {
    UniStrBuf line;
    message->getSummary(line);
    char addresses[160];
    std::snprintf(addresses, sizeof(addresses), " %s --> %s TX ",
                  message->getLocalAddress().toString().c_str(), destination.toString().c_str());
    line.append(addresses);
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        appendMessageForLog(message, line);
        logger_->debug("%s", line.c_str());
    } else {
        logger_->info("%s", line.c_str());
    }
}

void SIPManager::setMessageListener(SIPMessageListener* listener) {
    std::unique_lock<std::shared_mutex> guard(messageListenerLock_);
    messageListener_.store(listener);
}

void SIPManager::traceMessage(SIPTracedMessage::Direction direction, const char* transport,
                              SIPMessage* message, const DSocketAddr& remote,
                              std::string_view text) {
    if (messageListener_.load() == nullptr) return;
    std::shared_lock<std::shared_mutex> guard(messageListenerLock_);
    SIPMessageListener* listener = messageListener_.load();
    if (listener == nullptr) return;
    UniStr own;
    if (text.empty()) {
        own = message->toString(false);
        text = own.view();
    }
    const DSocketAddr local = message->getLocalAddress();
    listener->onSIPMessage(SIPTracedMessage{direction, transport, local, remote, text, *message});
}

int SIPManager::sendToStreamDestination(SIPMessage* message, const UniStr& ip, int port, bool tls,
                                        const UniStr* aus) {
    const char* name = tls ? "TLS" : "TCP";
    if (port <= 0 || ip.equals("0.0.0.0")) {
        logger_->error("Cannot send data to invalid %s destination %s:%d", name, ip.c_str(), port);
        return SEND_NO_CONNECTION;
    }
    const UniStr text = message->toString(false);
    DSocketAddr address;
    address.setFromIPString(ip);
    address.setPort(port);

    UniRef<SIPRFC2616Connection> connection =
        UniRef<SIPRFC2616Connection>::adopt(findConnection(address, tls));
    if (!connection) {
        logger_->debug("Creating new %s connection to %s:%d (%d bytes)", name, ip.c_str(), port,
                       text.length());
        const SIPEndpointConfig& settings = config();
        DSocketTCPClient* socket = nullptr;
        const bool tunnelled = settings.tunnelEnabled;
        if (tunnelled) {
            socket = new DSocketTCPClient_Tunneled(
                settings.tunnelHost.c_str(), settings.tunnelPort, settings.tunnelOverTLS, "SIP",
                settings.bindAddress.getHostString().c_str(), "", nullptr);
            logger_->info("Tunnel Enable SIP to %s:%d tunneltransport=%s",
                          settings.tunnelHost.c_str(), settings.tunnelPort,
                          settings.tunnelOverTLS ? "TLS" : "TCP");
        } else {
            socket = new DSocketTCPClient();
        }
        UniRef<DSocketTCPClient> socketRef = UniRef<DSocketTCPClient>::adopt(socket);
        if (!settings.bindAddress.isNull()) {
            DSocketAddr bindAddress = settings.bindAddress;
            bindAddress.setPort(0);
            if (!socket->bind(bindAddress)) {
                logger_->error("Failed to bind client %s socket to %s (error=%d).", name,
                               bindAddress.toString().c_str(), socket->getLastError());
                return socket->getLastError();
            }
        }
        UniRef<AuthSSPI> context;
        if (tls) {
            context =
                UniRef<AuthSSPI>::adopt(new AuthSSPI(AuthSSPI::ROLE_CLIENT, UniStr(), UniStr(), ip,
                                                     UniStr(), UniStr(), UniStr(), UniStr()));
            if ((settings.tlsOptions & SIPEndpointConfig::TLS_PRESENT_CLIENT_CERTIFICATE) != 0 &&
                settings.clientCertificate) {
                if (!context->setContextCertificates(settings.clientCertificate.get(), nullptr)) {
                    logger_->error("Failed to set TLS certificates for mutual authentication. %s",
                                   context->getLastErrorText());
                    return SEND_TLS_FAILED;
                }
            }
            context->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
            socket->setTLSContext(context.get());
        }
        if (!socket->connect(ip.c_str(), port, kConnectTimeoutMs)) {
            const int error = socket->getLastError();
            char line[256];
            std::snprintf(line, sizeof(line),
                          "Failed to connect to %s:%d_%s (%d bytes). DSocketError=%d.", ip.c_str(),
                          port, name, text.length(), error);
            UniStr logText(line);
            int result =
                error == DSocket::ERROR_CONNECT ? SEND_CONNECT_REFUSED : SEND_CONNECT_FAILED;
            if (tunnelled && context && context->getLastError() != 0) {
                logText += " AuthSSPI: ";
                logText += context->getLastErrorText();
                logText += ".";
                result = SEND_TLS_FAILED;
            }
            logger_->error("%s", logText.c_str());
            return result;
        }
        connection = UniRef<SIPRFC2616Connection>::adopt(new SIPRFC2616Connection(this, socket));
        if (!settings.tcpServerSocket && !settings.tlsServerSocket) {
            // Without server sockets the peer cannot reach us again: keep the
            // connection out of the idle removal.
            connection->updateUseCount(false);
        }
        if (tls && (settings.tlsOptions & SIPEndpointConfig::TLS_CHECK_SERVER_CERTIFICATE) != 0) {
            if (tlsIdentity_.checkServer(context.get(), connection.get(), ip, port, message, aus) !=
                0) {
                return SEND_TLS_FAILED;
            }
        }
        onConnected(connection.get());
        message->setConnectionId(connection->getId());
    }
    return sendOnConnection(text, connection.get());
}

int SIPManager::sendOnConnection(const UniStr& text, SIPRFC2616Connection* connection) {
    DSocketTCPClient* socket = connection->socket();
    UniRef<WriterDSocket> writer =
        UniRef<WriterDSocket>::adopt(socket ? socket->getWriter() : nullptr);
    if (!writer) {
        connection->disconnect();
        logger_->debug("[Error %d sending data]", SEND_NO_CONNECTION);
        return SEND_NO_CONNECTION;
    }
    int result = 0;
    const bool open = connection->writeWhileOpen([&] {
        int written = 0;
        while (written < text.length()) {
            const int sent = writer->writeBytes(text.c_str() + written, text.length() - written);
            if (sent < 0) {
                result = sent;
                return;
            }
            written += sent;
            result = written;
        }
    });
    if (!open) {
        logger_->debug("[Error %d sending data]", SEND_NO_CONNECTION);
        return SEND_NO_CONNECTION;
    }
    if (result < 0) {
        connection->disconnect();
        logger_->debug("[Error %d sending data]", result);
    } else {
        logger_->debug("[sent %d bytes]", result);
    }
    return result;
}

int SIPManager::sendDataUDP(SIPMessage* message, std::string* sentText) {
    const DSocketAddr& remote = message->getRemoteAddress();
    const DSocketAddr& local = message->getLocalAddress();
    if (!checkDatagramAddresses(remote, local)) return SEND_BAD_UDP_ADDRESS;
    UniRef<WriterDSocket> writer = udpWriter();
    if (!writer) return SEND_NO_UDP_SOCKET;
    UniStr text = message->toString(false);
    if (text.length() > kMaxUdpMessageBytes) {
        const int first = text.length();
        text = message->toString(true);
        if (text.length() > kMaxUdpMessageBytes) {
            while (message->removeFieldByType(SIPHeaderField::KIND_ALLOW, 0)) {
            }
            text = message->toString(true);
        }
        logger_->warn("Message of %d bytes to send on UDP shrunk to %d.", first, text.length());
    }
    const int result = writeDatagram(writer.get(), text.c_str(), text.length(), remote);
    if (result >= 0 && sentText != nullptr) {
        sentText->assign(text.c_str(), static_cast<size_t>(text.length()));
    }
    return result;
}

bool SIPManager::checkDatagramAddresses(const DSocketAddr& remote, const DSocketAddr& local) {
    if (remote.isNull() || remote.getPort() == 0) {
        logger_->error("Cannot send UDP message to remote %s", remote.toString().c_str());
        return false;
    }
    if (local.isNull() || local.getPort() == 0) {
        logger_->error("Cannot send UDP message from local %s", local.toString().c_str());
        return false;
    }
    return true;
}

UniRef<WriterDSocket> SIPManager::udpWriter() {
    // The socket may go with shutdown while another thread sends: hold it.
    UniRef<DSocketIP> socket;
    {
        std::lock_guard<UniMutex> guard(socketsLock_);
        socket = UniRef<DSocketIP>(udpSocket_);
    }
    if (!socket) {
        logger_->error("Cannot send message. UDP socket not created.");
        return UniRef<WriterDSocket>();
    }
    UniRef<WriterDSocket> writer = UniRef<WriterDSocket>::adopt(socket->getWriter());
    if (!writer) logger_->error("Cannot send message. UDP socket writer is NULL.");
    return writer;
}

int SIPManager::writeDatagram(WriterDSocket* writer, const char* data, int length,
                              const DSocketAddr& remote) {
    logger_->debug("sendDataUDP: sending data (%d bytes).", length);
    const int result = writer->writeTo(data, length, remote);
    if (result < 0) {
        logger_->debug("[Error %d sending data]", errno);
    } else {
        logger_->debug("[sent %d bytes]", result);
    }
    return result;
}

int SIPManager::sendRecordedDatagram(const SIPTransactionRecord& record,
                                     const DSocketAddr& remote) {
    const std::string_view datagram = record.datagram();
    const bool logged = logger_->isEnabledFor(UniLogger::LEVEL_INFO);
    if (logged || messageListener_.load() != nullptr) {
        // The log line and the listener see a response sent again as they
        // saw the parsed one.
        UniRef<SIPResponse> copy = UniRef<SIPResponse>::adopt(new SIPResponse(this, 0));
        copy->parse(sip_text::toUniStr(datagram));
        copy->setRetransmission(true);
        copy->setLocalAddress(record.localAddress());
        copy->setRemoteAddress(remote);
        if (logged) logOutgoing(copy.get(), remote);
        traceMessage(SIPTracedMessage::Direction::SENT, "UDP", copy.get(), remote, datagram);
    }
    if (!checkDatagramAddresses(remote, record.localAddress())) return SEND_BAD_UDP_ADDRESS;
    UniRef<WriterDSocket> writer = udpWriter();
    if (!writer) return SEND_NO_UDP_SOCKET;
    return writeDatagram(writer.get(), datagram.data(), static_cast<int>(datagram.size()), remote);
}

SIPRFC2616Connection* SIPManager::findConnectionForRemoteEndpoint(SIPMessage* message) {
    UniRef<SIPCallHandler> call;
    if (SIPTransaction* transaction = findTransaction(message, false)) {
        call = UniRef<SIPCallHandler>::adopt(findCallForTransaction(transaction));
        transaction->release();
    }
    if (!call) {
        if (SIPManagedDialog* dialog = findDialogByCallId(message->getCallId())) {
            call = dialog->getCall();
            dialog->release();
        }
    }
    if (call) {
        UniRef<SIPRemoteEndpoint> remote = call->getRemoteEndpoint();
        if (remote) {
            if (remote->requiresNoAuthentication()) return getConnection(remote->getConnectionId());
            if (message->isRequest() && message->getPreferredConnectionId() < 0) {
                message->setPreferredConnectionId(remote->getConnectionId());
            }
        }
    }
    if (!endpoint_->runsBuiltinRegistrar()) return nullptr;
    if (!message->isRequest()) return getConnection(message->getConnectionId());

    auto* request = static_cast<SIPRequest*>(message);
    const std::vector<UniRef<SIPRemoteEndpoint>> endpoints = endpoint_->getRemoteEndpoints();
    SIPRFC2616Connection* result = nullptr;
    auto take = [&](SIPRemoteEndpoint* remote) {
        if (remote->requiresNoAuthentication()) {
            result = getConnection(remote->getConnectionId());
        } else if (message->getPreferredConnectionId() < 0) {
            message->setPreferredConnectionId(remote->getConnectionId());
        }
        if (call) call->setRemoteEndpoint(remote);
    };
    const URI target = request->getRequestURI();
    const UniStr deviceId = URI::unescape(target.getParameter("x-deviceId"));
    bool matched = false;
    if (!deviceId.isEmpty()) {
        for (const UniRef<SIPRemoteEndpoint>& remote : endpoints) {
            const UniStr callId = remote->getRegistrationCallId();
            if (callId.length() == deviceId.length() && callId.view() == deviceId.view()) {
                take(remote.get());
                matched = true;
                break;
            }
        }
    }
    if (!matched || result == nullptr) {
        const UniStr targetText = target.toString();
        for (const UniRef<SIPRemoteEndpoint>& remote : endpoints) {
            URI to = remote->getToURI();
            to.setParameters(UniStr());
            if (to.toString() == targetText || remote->getContact() == targetText) {
                take(remote.get());
                break;
            }
        }
    }
    if (result != nullptr) {
        message->setViaTransport(UniStr("TCP"));
        message->setConnectionId(result->getId());
    }
    return result;
}

SIPRFC2616Connection* SIPManager::findAliasedConnection(SIPMessage* message, const UniStr& aus) {
    if (!message->isRequest() || aus.isEmpty()) return nullptr;
    const DSocketAddr& remote = message->getRemoteAddress();
    const bool needsDomain =
        (config().tlsOptions & SIPEndpointConfig::TLS_ALIAS_NEEDS_SIP_DOMAIN) != 0;
    {
        std::lock_guard<UniMutex> guard(connectionsLock_);
        for (SIPRFC2616Connection* connection : connections_) {
            if (!connection->isTLS() || connection->isDisconnected()) continue;
            const DSocketAddr peer = connection->getRemoteAddress();
            if (peer.getFamily() != remote.getFamily() || !peer.equalsHost(remote)) continue;
            if (connection->getAliasPort() != remote.getPort()) continue;
            if (needsDomain && !connection->hasSipDomain(aus)) continue;
            connection->addRef();
            return connection;
        }
    }
    logger_->debug("Aliased connection not found. Returning NULL.");
    return nullptr;
}

void SIPManager::appendMessageForLog(SIPMessage* message, UniStrBuf& log) {
    const UniStr text = message->toString(false);
    const UniStr masked = sip_detail::maskMessageForLog(message, text);
    char size[32];
    std::snprintf(size, sizeof(size), " [%d bytes]\n", text.length());
    log.append(size);
    log.append(masked);
}
