// The receive side of the SIP manager: the monitor loop of the reader thread,
// the reading of the UDP socket and of stream connections, the turning of
// bytes into messages and their hand-off to the call or endpoint they belong
// to. Everything after the hand-off runs on call-control threads.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "net/socket/DSocketIP.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/DSocketTCPServer.h"
#include "net/socket/NetUtils.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/UdpSendErrors.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SipText.h"
#include "sip/manager/SIPManager.h"
#include "sip/manager/detail/SIPPoller.h"
#include "sip/message/SIPReceived.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

// Tokens that name the owner of a watched descriptor: connections by their
// id, sockets by their address (both never reused while watched).
constexpr uint64_t kConnectionTokenBit = 1ull << 63;

// The first byte of a message, as for every reader of received bytes
// (sip/message/SIPReceived.h): a letter or digit, "[" or "{", or another
// character a method token may begin with.
bool isSignificant(unsigned char c) {
    return std::isalnum(c) || c == '[' || c == '{' || sip_text::isTokenChar(static_cast<char>(c));
}

// User agents of scanners that probe SIP ports; their requests are dropped.
bool isScannerAgent(const UniStr& agent) {
    return agent.indexOfIgnoreCase("scanner") >= 0 || agent.indexOfIgnoreCase("sipcli") >= 0;
}

// Only a call's current transaction routes a message to the call, so
// without calls the reader does not look the transaction up; an ACK always
// is, as its look-up also notes the ACK on its transaction.
bool needsTransactionLookup(SIPEndpointHandler* endpoint, SIPMessage* message) {
    if (message->isRequest() && message->getMethod() == sip_method::ACK) return true;
    return !endpoint->getCalls().empty();
}

}  // namespace

void SIPManager::run() {
    int64_t lastAlive = MillisecondClock::monotonicNowMs64();
    while (!isStopRequested()) {
        const uint32_t now = MillisecondClock::orMonotonic(clock_.load())->nowMs();
        poller_->beginPass();
        drainDisconnected();

        bool anything;
        {
            std::lock_guard<UniMutex> socketsGuard(socketsLock_);
            std::lock_guard<UniMutex> connectionsGuard(connectionsLock_);
            anything = !sockets_.empty() || !connections_.empty();
        }
        if (!anything) {
            UniThread::sleepMs(kIdleSleepMs);
            continue;
        }

        {
            std::lock_guard<UniMutex> guard(socketsLock_);
            for (DSocket* socket : sockets_) {
                // Server sockets run their own accept threads.
                if (socket->getKind() == DSocket::KIND_TCP_SERVER) continue;
                const int fd = socket->getDescriptor();
                if (fd < 0) {
                    logger_->warn("Skipping sock(1) %p (FD: %d) because it is not open.",
                                  static_cast<void*>(socket), fd);
                    continue;
                }
                poller_->watch(fd, reinterpret_cast<uintptr_t>(socket));
            }
        }

        std::vector<SIPRFC2616Connection*> idle;
        {
            std::lock_guard<UniMutex> guard(connectionsLock_);
            for (SIPRFC2616Connection* connection : connections_) {
                if (connection->isDisconnected()) continue;
                // Signed: a connection that read after this pass began is not
                // "4 billion ms" quiet.
                const int32_t quiet = static_cast<int32_t>(now - connection->getLastActivity());
                if (connection->getUseCount() == 0 && quiet > kConnectionIdleLimitMs) {
                    connection->addRef();
                    idle.push_back(connection);
                    continue;
                }
                DSocketTCPClient* socket = connection->socket();
                const int fd = socket ? socket->getDescriptor() : -1;
                if (fd < 0) {
                    logger_->warn("Skipping sock(2) %p (FD: %d) because it is not open.",
                                  static_cast<void*>(socket), fd);
                    continue;
                }
                poller_->watch(fd,
                               kConnectionTokenBit | static_cast<uint32_t>(connection->getId()));
            }
        }
        // Closing happens outside connectionsLock: disconnect reports back
        // into the manager.
        for (SIPRFC2616Connection* connection : idle) {
            DSocketAddr local;
            if (connection->socket()) connection->socket()->getLocalAddress(local);
            logger_->warn("Removing INACTIVE (LRU) connection to %s <--> %s",
                          local.toString().c_str(),
                          connection->getRemoteAddress().toString().c_str());
            connection->disconnect();
            connection->release();
        }

        if (poller_->watchedCount() == 0) {
            UniThread::sleepMs(kIdleSleepMs);
            continue;
        }
        const int ready = poller_->wait(kPollWaitMs);
        const int64_t after = MillisecondClock::monotonicNowMs64();
        if (after - lastAlive > kAliveLogPeriodMs) {
            logger_->debug("SIPMonitor: [%5p] Reader is alive.",
                           reinterpret_cast<void*>(UniThread::getCurrentThreadId()));
            lastAlive = after;
        }
        if (ready < 0) {
            logger_->warn("Socket error, errno: %d", errno);
            UniThread::sleepMs(kIdleSleepMs);
            continue;
        }
        if (ready == 0) continue;  // timed out, or woken for a new connection

        // Ready connections are read outside connectionsLock, so senders that
        // look a connection up are not held up by a read.
        std::vector<SIPRFC2616Connection*> readable;
        {
            std::lock_guard<UniMutex> guard(connectionsLock_);
            for (SIPRFC2616Connection* connection : connections_) {
                DSocketTCPClient* socket = connection->socket();
                if (socket == nullptr || !poller_->isReady(socket->getDescriptor())) continue;
                connection->addRef();
                readable.push_back(connection);
            }
        }
        for (SIPRFC2616Connection* connection : readable) {
            if (!connection->isDisconnected()) connection->readAvailable();
            connection->release();
        }

        std::vector<DSocket*> readySockets;
        {
            std::lock_guard<UniMutex> guard(socketsLock_);
            for (DSocket* socket : sockets_) {
                if (socket->getKind() == DSocket::KIND_TCP_SERVER) continue;
                if (!poller_->isReady(socket->getDescriptor())) continue;
                socket->addRef();
                readySockets.push_back(socket);
            }
        }
        for (DSocket* socket : readySockets) {
            onServerSocketReadable(socket);
            socket->release();
        }
    }
    logger_->info("SIPManager: Exiting");
}

void SIPManager::onServerSocketReadable(DSocket* socket) {
    if (socket->getKind() != DSocket::KIND_UDP) return;
    UniRef<ReaderDSocket> reader = UniRef<ReaderDSocket>::adopt(socket->getReader());
    if (!reader) return;
    std::vector<char>& buffer = datagramBuffer_;
    if (buffer.size() != kReadBufferBytes) buffer.resize(kReadBufferBytes);
    // The address the socket is bound to, which is what a datagram's receiving
    // address reads as: asked once for all the datagrams waiting, not per read.
    DSocketAddr to;
    socket->getLocalAddress(to);
    const int port = to.getPort();
    for (;;) {
        DSocketAddr from;
        const int length = reader->readFrom(buffer.data(), kReadBufferBytes - 1, &from, nullptr);
        if (length < 0) break;
        if ((from.isIPv4() || from.getFamily() == AF_INET6) && from.getPort() == 0) break;
        if (port != getSignalingPort() && port != getTlsSignalingPort()) continue;
        processIncomingData(buffer.data(), length, TRANSPORT_UDP, from, to);
    }
    // A queued ICMP error fails a read and keeps the socket ready until it
    // is taken off the queue.
    onUdpSendErrors(socket);
}

void SIPManager::onUdpSendErrors(DSocket* socket) {
    for (const UdpSendError& sendError :
         takeUdpSendErrors(socket->getDescriptor(), kMaxSendErrorsPerRead)) {
        if (sendError.destination.isNull()) continue;
        const UniStr where = sendError.destination.toString();
        UniStr why;
        if (sendError.error == ECONNREFUSED) {
            why = UniStr("nothing listens at ") + where + " over UDP (ICMP port unreachable)";
        } else {
            why = where + " cannot be reached over UDP (ICMP: " + std::strerror(sendError.error) +
                  ")";
        }
        // Only requests still waiting for their first answer end: ours that
        // went to that address over UDP.
        std::vector<SIPTransaction*> waiting = transactions_.collect([&](SIPTransaction* t) {
            if (t->getRole() != SIPTransaction::ROLE_CLIENT || !t->isUnreliable()) return false;
            SIPMessage* request = t->requestRef();
            return request != nullptr && request->getRemoteAddress().equals(sendError.destination);
        });
        int ended = 0;
        for (SIPTransaction* transaction : waiting) {
            if (transaction->failTransport(why)) ++ended;
            transaction->release();
        }
        logger_->info("%s: %d waiting request(s) end.", why.c_str(), ended);
    }
}

void SIPManager::onIncomingData(SIPRFC2616Connection* connection, const char* data, int length,
                                const DSocketAddr& from) {
    if (isShuttingDown()) return;
    DSocketAddr local;
    if (connection->socket() != nullptr) connection->socket()->getLocalAddress(local);
    // The connection's buffer is valid for this call only and must not be
    // written; parse from a copy that has room for the terminating zero.
    std::vector<char> copy(data, data + length);
    copy.push_back('\0');
    processIncomingData(copy.data(), length, connection->isTLS() ? TRANSPORT_TLS : TRANSPORT_TCP,
                        from, local, connection->getId());
}

void SIPManager::processIncomingData(char* data, int length, int transport,
                                     const DSocketAddr& remote, const DSocketAddr& local) {
    processIncomingData(data, length, transport, remote, local, -1);
}

void SIPManager::processIncomingData(char* data, int length, int transport,
                                     const DSocketAddr& remote, const DSocketAddr& localIn,
                                     int connectionId) {
    if (isShuttingDown() || length <= 0) return;
    data[length] = '\0';
    int start = 0;
    while (start < length && !isSignificant(static_cast<unsigned char>(data[start]))) ++start;
    if (start >= length) return;  // line breaks and keep-alives
    const char* text = data + start;
    const int textLength = length - start;

    DSocketAddr local = localIn;
    if (transport == TRANSPORT_UDP && (local.isNull() || local.isZeroNetwork()) &&
        config().bindAddress.isNull()) {
        const int port = local.getPort();
        NetUtils::getRouteLocalAddress(local, remote);
        if (!local.isNull()) local.setPort(port);
    }
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("INCOMING DATA from %s (%d bytes)", remote.toString().c_str(), textLength);
    }

    // Read as every reader of received bytes reads them: the start line
    // decides between a response and a request, and a datagram must hold the
    // whole message.
    const char* reason = nullptr;
    int refusal = 0;
    UniRef<SIPMessage> held =
        sip_received::read(this, std::string_view(text, static_cast<size_t>(textLength)),
                           transport == TRANSPORT_UDP, &reason, &refusal);
    if (!held) return;
    SIPMessage* message = held.get();
    message->setRemoteAddress(remote);
    if (transport != TRANSPORT_UDP) message->setConnectionId(connectionId);
    message->setLocalAddress(local);
    if (message->isRequest() && isScannerAgent(message->getUserAgent())) return;
    if (reason != nullptr) {
        rejectMalformed(message, refusal, reason, text, textLength);
        return;
    }

    // The summary (it prints the whole message to learn its length) is made
    // only when its INFO or DEBUG line is written.
    if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
        UniStrBuf line;
        message->getSummary(line);
        char addresses[160];
        std::snprintf(addresses, sizeof(addresses), " %s --> %s [received]",
                      remote.toString().c_str(), local.toString().c_str());
        line.append(addresses);
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            appendMessageForLog(message, line);
            logger_->debug("%s", line.c_str());
        } else {
            logger_->info("%s", line.c_str());
        }
    }
    traceMessage(SIPTracedMessage::Direction::RECEIVED,
                 transport == TRANSPORT_TLS   ? "TLS"
                 : transport == TRANSPORT_TCP ? "TCP"
                                              : "UDP",
                 message, remote, std::string_view(text, static_cast<size_t>(textLength)));
    deliver(message);
}

void SIPManager::deliver(SIPMessage* message) {
    UniRef<SIPCallHandler> call;
    if (SIPManagedDialog* dialog =
            findDialogForMessage(message, message->isRequest() ? ROLE_SERVER : ROLE_CLIENT)) {
        call = dialog->getCall();
        dialog->release();
    }
    // A dialog can be found from the moment it is made, before the thread
    // that made it has given it its call: the 2xx that comes right behind
    // the 1xx which made the dialog is still the call's, by its transaction.
    if (!call && needsTransactionLookup(endpoint_, message)) {
        if (SIPTransaction* transaction = findTransaction(message, false)) {
            call = UniRef<SIPCallHandler>::adopt(findCallForTransaction(transaction));
            transaction->release();
        }
    }
    // A call that has ended runs no more work: the endpoint's thread answers
    // what still comes for it (the 487 of a cancelled INVITE to acknowledge,
    // a BYE or 200 retransmitted).
    if (call && call->getCallState() != SIPCallHandler::CALLSTATE_IDLE) {
        call->postNewSIPMessage(message);
    } else {
        endpoint_->postNewSIPMessage(message);
    }
}
