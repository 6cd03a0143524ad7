#include "sip/manager/SIPManager.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "net/dnsclient/DNSClient.h"
#include "net/socket/DSocketIP.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/DSocketTCPServer.h"
#include "net/socket/NetUtils.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/UdpSendErrors.h"
#include "net/socket/WriterDSocket.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthSSPI.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPInstantMessage.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/auth/SIPAuth.h"
#include "sip/auth/SIPAuthHost.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/manager/SIPManagerHelperThread.h"
#include "sip/manager/detail/SIPPoller.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPRequest.h"
#include "sip/transaction/SIPDialogID.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

// Limits of the DNS client of target resolution.
constexpr int kDnsCacheEntries = 16384;
constexpr int kDnsHostsEntries = 1024;
constexpr int kShutdownPollMs = 10;
// How long stopping waits for call control to end the calls' dialogs.
constexpr int kShutdownDialogWaitMs = 4000;

std::string keyOf(const UniStrAbstract& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

int timeoutCount(int seconds) {
    return seconds > 0 ? seconds * 1000 / SIPManager::kTimeoutUnitMs
                       : SIPManager::kDefaultTimeoutCount;
}

}  // namespace

// --- construction and destruction ---------------------------------------------

SIPManager::SIPManager(SIPEndpointHandler* endpoint)
    : logger_(UniLogger::getLogger("libquenbitsip.SIPManager")),
      endpoint_(endpoint),
      floodGuard_(logger_),
      tlsIdentity_(endpoint->getConfig().tlsOptions) {
    sockets_.reserve(32);
    connections_.reserve(32);
    disconnected_.reserve(32);
    dialogs_.reserve(32);
    dialogsToDestroy_.reserve(32);
    instantMessages_.reserve(32);
    logger_->debug("Creating SIPManager.");
    const SIPEndpointConfig& settings = endpoint_->getConfig();
    useUDP_ = settings.useUDP;
    useTCP_ = settings.useTCP;
    useTLS_ = settings.useTLS;
    inviteTimeoutCount_ = timeoutCount(settings.callEstablishmentTimeoutSeconds);
    nonInviteTimeoutCount_ = timeoutCount(settings.nonInviteTimeoutSeconds);
    rfc3581Client_ = settings.rfc3581Client;
    helper_ = std::make_unique<SIPManagerHelperThread>(this);
    poller_ = std::make_unique<sip_detail::SIPPoller>();
    // The resolver's socket binds to the endpoint's address like every other
    // socket of the endpoint (any port): an endpoint kept to one address
    // keeps its queries there too.
    DSocketAddr dnsLocal = settings.bindAddress;
    dnsLocal.setPort(0);
    dnsClient_ =
        std::make_unique<DNSClient>(DSocketAddr(), dnsLocal, kDnsCacheEntries, kDnsHostsEntries);
    startAuth();
}

SIPManager::~SIPManager() {
    logger_->debug("Destroying SIPManager.");
    shuttingDown_.store(true, std::memory_order_release);
    endAuth();
    if (readerThread_ != nullptr) {
        readerThread_->stop(true);
        readerThread_.reset();
    }
    helper_.reset();
    { std::lock_guard<UniMutex> guard(transactions_.mutex()); }

    // Disconnect every connection; each one queues itself on disconnected_.
    for (;;) {
        SIPRFC2616Connection* connection = nullptr;
        long entries = 0;
        {
            std::lock_guard<UniMutex> guard(connectionsLock_);
            if (connections_.empty()) break;
            connection = connections_.front();
            entries = std::count(connections_.begin(), connections_.end(), connection);
            connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                               connections_.end());
        }
        {
            std::lock_guard<UniMutex> guard(acceptedLock_);
            acceptedLocalAddresses_.erase(keyOf(connection->getRemoteAddress().toString()));
        }
        connection->disconnect();
        for (long i = 0; i < entries; ++i) connection->release();
    }
    drainDisconnected();

    // Whatever shutdown did not discard (it was not called, or objects came
    // after it).
    purgeTransactions(false);
    purgeDialogs();
    {
        std::lock_guard<UniMutex> guard(dialogsLock_);
        for (SIPManagedDialog* dialog : dialogs_) dialog->release();
        dialogs_.clear();
    }
    purgeInstantMessages(false);
    {
        std::lock_guard<UniMutex> guard(socketsLock_);
        for (DSocket* socket : sockets_) {
            socket->close();
            socket->release();
        }
        sockets_.clear();
    }
    dnsClient_.reset();
    poller_.reset();
    logger_->info("SIPManager: Goodbye");
}

const SIPEndpointConfig& SIPManager::config() const {
    return endpoint_->getConfig();
}

// --- start and stop -----------------------------------------------------------------

int SIPManager::openServerSocket(const char* name, int port, bool tls) {
    DSocketAddr address = config().bindAddress;
    if (address.isNull()) address.setIPv4(0, port);
    address.setPort(port);
    const UniStr text = address.toString();
    auto* server = new DSocketTCPServer();
    if (!server->setReuseAddress(true)) {
        logger_->warn("Failed to set the SO_REUSEADDR option on %s signaling socket.", name);
    }
    if (!server->bind(address)) {
        logger_->error("Could not bind %s signaling socket to %s, DSocketError=%d", name,
                       text.c_str(), server->getLastError());
        server->release();
        return -2;
    }
    logger_->info("%s signaling socket bound to %s", name, text.c_str());
    if (server->startListening(this, kServerBacklog, true)) {
        logger_->info("Listening on %s signaling socket to %s", name, text.c_str());
        std::lock_guard<UniMutex> guard(socketsLock_);
        sockets_.push_back(server);
        if (tls) tlsServer_.store(server);
    } else {
        logger_->error("Failed to listen on %s signaling socket to %s", name, text.c_str());
        server->close();
        server->release();
    }
    return 0;
}

int SIPManager::openSignalingSockets() {
    stopped_.store(false);
    const SIPEndpointConfig& settings = config();
    if (settings.tcpServerSocket) {
        if (openServerSocket("TCP", getSignalingPort(), false) != 0) return -2;
    } else {
        logger_->info("TCP server socket not needed.");
    }
    if (useTLS_ && settings.tlsServerSocket) {
        if (openServerSocket("TLS", getTlsSignalingPort(), true) != 0) return -2;
    } else {
        logger_->info("TLS server socket not needed.");
    }
    if (settings.udpServerSocket) {
        DSocketIP* socket = endpoint_->createUdpSocket();
        DSocketAddr address = settings.bindAddress;
        if (address.isNull()) address.setIPv4(0, getSignalingPort());
        address.setPort(getSignalingPort());
        const UniStr text = address.toString();
        if (socket == nullptr || !socket->bind(address)) {
            logger_->error("Could not bind UDP signaling socket to %s, DSocketError=%d",
                           text.c_str(), socket ? socket->getLastError() : DSocket::ERROR_CREATE);
            if (socket) socket->release();
            return -2;
        }
        logger_->info("UDP signaling socket bound to %s", text.c_str());
        socket->setBlocking(false);
        // Every peer's requests share this one socket: a burst (re-registering
        // clients, a busy conference) must wait in the kernel, not be dropped
        // and cost each sender a retransmission interval.
        // A request to a closed port or an unreachable host ends when the
        // ICMP error comes back instead of after its time-out.
        if (!enableUdpSendErrors(socket->getDescriptor())) {
            logger_->warn("The UDP signaling socket does not report ICMP errors.");
        }
        if (!socket->setReceiveBufferSize(kUdpReceiveBufferBytes)) {
            logger_->warn("Could not enlarge the UDP signaling receive buffer, DSocketError=%d",
                          socket->getLastError());
        }
        // Made once here; the socket keeps them.
        if (ReaderDSocket* reader = socket->getReader()) reader->release();
        if (WriterDSocket* writer = socket->getWriter()) writer->release();
        std::lock_guard<UniMutex> guard(socketsLock_);
        udpSocket_ = socket;
        sockets_.push_back(socket);
    } else {
        logger_->info("UDP server socket not needed.");
        std::lock_guard<UniMutex> guard(socketsLock_);
        udpSocket_ = nullptr;
    }
    readerThread_ = std::make_unique<UniThread>(this, kReaderPriority, kReaderStackKB);
    readerThread_->setName("SIPManager signaling reader");
    readerThread_->start();
    return 0;
}

void SIPManager::shutdown() {
    // Call control ends every call before it stops the endpoint; the helper
    // keeps releasing terminated dialogs meanwhile. A dialog still up after
    // the wait (a call cut loose when the endpoint gave up on it) is ended
    // here, so that stopping never hangs on it.
    const MillisecondClock* clock = MillisecondClock::orMonotonic(clock_.load());
    const uint32_t waitStart = clock->nowMs();
    for (;;) {
        {
            std::lock_guard<UniMutex> guard(dialogsLock_);
            if (dialogs_.empty() && dialogsToDestroy_.empty()) break;
        }
        if (clock->nowMs() - waitStart >= kShutdownDialogWaitMs) {
            terminateRemainingDialogs();
            break;
        }
        UniThread::sleepMs(kShutdownPollMs);
    }
    helper_->stop();
    stopAuth();
    if (readerThread_ != nullptr) readerThread_->stop(true);
    { std::lock_guard<UniMutex> guard(transactions_.mutex()); }
    // Each purge takes its list out under the list's lock and ends the items
    // after releasing it: a transaction's state lock is never taken while the
    // table lock is held (dispatch takes them the other way round).
    purgeTransactions(false);
    purgeDialogs();
    purgeInstantMessages(false);
    stopped_.store(true);
    std::lock_guard<UniMutex> guard(socketsLock_);
    tlsServer_.store(nullptr);
    udpSocket_ = nullptr;
    while (!sockets_.empty()) {
        DSocket* socket = sockets_.front();
        sockets_.erase(sockets_.begin());
        socket->close();
        socket->release();
    }
}

void SIPManager::terminateRemainingDialogs() {
    std::vector<UniRef<SIPManagedDialog>> live;
    {
        std::lock_guard<UniMutex> guard(dialogsLock_);
        for (SIPManagedDialog* dialog : dialogs_) {
            if (dialog->isTerminated()) continue;
            dialog->addRef();
            live.push_back(UniRef<SIPManagedDialog>::adopt(dialog));
        }
    }
    if (live.empty()) return;
    logger_->warn("Stopping with %d dialog(s) still up after %d ms: ending them.",
                  static_cast<int>(live.size()), kShutdownDialogWaitMs);
    for (const UniRef<SIPManagedDialog>& dialog : live) {
        dialog->terminate(SIPManagedDialog::CAUSE_DIALOG_DESTROYED, 0);
    }
}

void SIPManager::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested && poller_ != nullptr) poller_->wake();
}

// --- lookups ---------------------------------------------------------------------------

SIPTransaction* SIPManager::findTransaction(SIPMessage* message, bool markRetransmission) {
    if (isShuttingDown() || message == nullptr) return nullptr;
    return transactions_.find(message, markRetransmission, &SIPManager::matchTransaction);
}

SIPCallHandler* SIPManager::findCallForTransaction(SIPTransaction* transaction) {
    if (transaction == nullptr) return nullptr;
    for (const UniRef<SIPCallHandler>& call : endpoint_->getCalls()) {
        if (call->isCurrentTransaction(transaction)) {
            call->addRef();
            return call.get();
        }
    }
    return nullptr;
}

SIPManagedDialog* SIPManager::findDialogByCallId(const UniStrAbstract& callId) {
    std::lock_guard<UniMutex> guard(dialogsLock_);
    for (SIPManagedDialog* dialog : dialogs_) {
        if (dialog->isTerminated()) continue;
        const SIPDialogID key = dialog->getDialogId();
        const UniStr& own = key.getCallId();
        if (own.length() == callId.length() && own.view() == callId.view()) {
            dialog->addRef();
            return dialog;
        }
    }
    return nullptr;
}

SIPManagedDialog* SIPManager::findDialogById(const UniStrAbstract& callId,
                                             const UniStrAbstract& remoteTag,
                                             const UniStrAbstract& localTag) {
    const SIPDialogID id(callId, remoteTag, localTag);
    std::lock_guard<UniMutex> guard(dialogsLock_);
    for (SIPManagedDialog* dialog : dialogs_) {
        if (dialog->getDialogId().equals(id)) {
            dialog->addRef();
            return dialog;
        }
    }
    return nullptr;
}

SIPManagedDialog* SIPManager::findServerDialogOfInitialRequest(const UniStrAbstract& callId,
                                                               const UniStrAbstract& remoteTag) {
    std::lock_guard<UniMutex> guard(dialogsLock_);
    for (SIPManagedDialog* dialog : dialogs_) {
        if (dialog->isOutgoing()) continue;
        const SIPDialogID key = dialog->getDialogId();
        if (key.getCallId().view() == callId.view() &&
            key.getRemoteTag().view() == remoteTag.view()) {
            dialog->addRef();
            return dialog;
        }
    }
    return nullptr;
}

SIPManagedDialog* SIPManager::findDialogForMessage(SIPMessage* message, int role) {
    if (message == nullptr) return nullptr;
    {
        // Without dialogs (a server answering OPTIONS) the message's keys
        // are not worth reading.
        std::lock_guard<UniMutex> guard(dialogsLock_);
        if (dialogs_.empty()) return nullptr;
    }
    UniStr callId;
    UniStr remoteTag;
    UniStr localTag;
    if (role == ROLE_SERVER) {
        callId = message->getCallId();
        remoteTag = message->getFromTag();
        localTag = message->getToTag();
    } else if (role == ROLE_CLIENT) {
        callId = message->getCallId();
        remoteTag = message->getToTag();
        localTag = message->getFromTag();
    }
    // Only the full dialog identifier counts: a request whose tags name no
    // dialog must not reach a dialog that merely shares its Call-ID (a BYE
    // with wrong tags would end someone else's call); it gets 481 instead.
    SIPManagedDialog* dialog = findDialogById(callId, remoteTag, localTag);
    const int method = message->isRequest() ? message->getMethod() : 0;
    if (dialog == nullptr && role == ROLE_SERVER && localTag.isEmpty() &&
        (method == sip_method::INVITE || method == sip_method::CANCEL)) {
        // A repeated initial INVITE and its CANCEL carry no To tag, while the
        // server dialog they created has learnt its own with its first
        // response: they name that dialog by Call-ID and From tag.
        dialog = findServerDialogOfInitialRequest(callId, remoteTag);
    }
    if (dialog != nullptr) {
        DSocketAddr local = dialog->getLocalAddress();
        if (local.isNull()) {
            dialog->setLocalAddress(message->getLocalAddress());
        } else if (local.getPort() == 0) {
            local.setPort(message->getLocalAddress().getPort());
            dialog->setLocalAddress(local);
        }
    }
    return dialog;
}

SIPRFC2616Connection* SIPManager::findConnection(const DSocketAddr& remote, bool tls) {
    {
        std::lock_guard<UniMutex> guard(connectionsLock_);
        for (SIPRFC2616Connection* connection : connections_) {
            if (connection->isDisconnected() || connection->isTLS() != tls) continue;
            if (connection->getRemoteAddress().equals(remote)) {
                connection->addRef();
                return connection;
            }
        }
    }
    logger_->debug("Connection not found. Returning NULL.");
    return nullptr;
}

SIPRFC2616Connection* SIPManager::getConnection(int connectionId) {
    if (connectionId <= 0) return nullptr;
    std::lock_guard<UniMutex> guard(connectionIdLock_);
    auto it = connectionsById_.find(connectionId);
    if (it == connectionsById_.end()) return nullptr;
    it->second->addRef();
    return it->second;
}

int SIPManager::getConnectionCount() {
    std::lock_guard<UniMutex> guard(connectionsLock_);
    return static_cast<int>(connections_.size());
}

// --- purges ------------------------------------------------------------------------------

void SIPManager::purgeTransactions(bool onlyTerminated) {
    if (onlyTerminated) endRecordsOverLimit();
    std::vector<SIPTransaction*> taken;
    transactions_.takeOut(onlyTerminated, taken);
    for (SIPTransaction* transaction : taken) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("Destroying SIP Transaction [%s_%d]",
                           SIPMessage::methodName(transaction->getMethod()),
                           transaction->getCSeqNumber());
        }
        if (transaction->getState() != SIPTransactionState::TERMINATED) {
            transaction->setState(SIPTransactionState::TERMINATED);
        }
        transaction->deleteTimers();
        transaction->release();
    }
    if (onlyTerminated) {
        floodGuard_.onReleased(taken.size(), MillisecondClock::orMonotonic(clock_.load())->nowMs());
    }
}

void SIPManager::endRecordsOverLimit() {
    std::vector<SIPTransaction*> oldest;
    transactions_.takeOverLimit(oldest);
    if (oldest.empty()) return;
    for (SIPTransaction* transaction : oldest) {
        // A retransmission of its request that comes later is answered as a
        // new request.
        if (transaction->getState() != SIPTransactionState::TERMINATED) {
            transaction->setState(SIPTransactionState::TERMINATED);
        }
        transaction->release();
    }
    floodGuard_.onEndedEarly(oldest.size(), transactions_.recordLimit(),
                             MillisecondClock::orMonotonic(clock_.load())->nowMs());
}

void SIPManager::purgeDialogs() {
    std::vector<SIPManagedDialog*> taken;
    {
        std::lock_guard<UniMutex> guard(dialogsLock_);
        while (!dialogsToDestroy_.empty()) {
            taken.push_back(dialogsToDestroy_.back());
            dialogsToDestroy_.pop_back();
        }
    }
    for (SIPManagedDialog* dialog : taken) {
        dialog->deleteResendTimer();
        dialog->release();
    }
}

void SIPManager::purgeInstantMessages(bool onlyDone) {
    std::vector<SIPInstantMessage*> taken;
    {
        std::lock_guard<UniMutex> guard(instantMessagesLock_);
        for (int i = static_cast<int>(instantMessages_.size()) - 1; i >= 0; --i) {
            SIPInstantMessage* instantMessage = instantMessages_[static_cast<size_t>(i)];
            if (!onlyDone || instantMessage->isDone()) {
                taken.push_back(instantMessage);
                instantMessages_.erase(instantMessages_.begin() + i);
            }
        }
    }
    for (SIPInstantMessage* instantMessage : taken) instantMessage->release();
}

// --- addresses and URIs ---------------------------------------------------------------------

int SIPManager::getSignalingPort() {
    const int port = config().localPort;
    return port != 0 ? port : kDefaultSipPort;
}

int SIPManager::getTlsSignalingPort() {
    const int port = config().localPort;
    return port != 0 ? port + 1 : kDefaultSipsPort;
}

DSocketAddr SIPManager::getLocalAddress() {
    const SIPEndpointConfig& settings = config();
    return settings.externalAddress.isNull() ? settings.bindAddress : settings.externalAddress;
}

UniStr SIPManager::getLocalAddressText() {
    return getLocalAddress().getHostString();
}

bool SIPManager::isHostNameUsable(const UniStr& name) const {
    if (name.isEmpty()) return false;
    for (int i = 0; i < name.length(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(letter || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    }
    return true;
}

UniStr SIPManager::getLocalHostName() {
    const UniStr name = NetUtils::getHostAndDomainName();
    return isHostNameUsable(name) ? name : getLocalAddressText();
}

UniStr SIPManager::getAliasUser(bool full) {
    const UniStr alias = config().alias;
    if (full) return alias;
    const int at = alias.indexOf('@');
    return at < 0 ? alias : alias.substring(0, at);
}

URI SIPManager::buildLocalURI(int security) {
    URI uri;
    uri.setScheme(UniStr(security == 1 ? "sips" : "sip"));
    if (security == 2) uri.addParameter("transport", "tls");
    UniStr user = config().alias;
    UniStr host;
    const int at = user.indexOf('@');
    if (at >= 0) {
        host = user.substring(at + 1);
        user = user.substring(0, at);
    }
    uri.setUser(user);
    if (host.isEmpty()) host = config().useRegistrar ? config().registrarHost : getLocalHostName();
    uri.setHost(host);
    if (!config().useRegistrar) {
        uri.setPort(security == 1 || security == 2 ? getTlsSignalingPort() : getSignalingPort());
    }
    return uri;
}

bool SIPManager::usesRegistrar() {
    return config().useRegistrar;
}
bool SIPManager::usesOutboundProxy() {
    return config().useOutboundProxy;
}
UniStr SIPManager::getRegistrarHost() {
    return config().registrarHost;
}
UniStr SIPManager::getOutboundProxyHost() {
    return config().outboundProxyHost;
}

bool SIPManager::registrarUsesTLS() {
    if (!useTLS_) return false;
    if (useUDP_ || useTCP_) return config().registrarOverTLS;
    return true;
}

bool SIPManager::outboundProxyUsesTLS() {
    if (!useTLS_) return false;
    if (useUDP_ || useTCP_) return config().outboundProxyOverTLS;
    return true;
}

int SIPManager::getRegistrarPort() {
    if (config().registrarPort != 0) return config().registrarPort;
    if (!useTLS_) return kDefaultSipPort;
    return (!useUDP_ && !useTCP_) || config().registrarOverTLS ? kDefaultSipsPort : kDefaultSipPort;
}

int SIPManager::getOutboundProxyPort() {
    if (config().outboundProxyPort != 0) return config().outboundProxyPort;
    if (!useTLS_) return kDefaultSipPort;
    return (!useUDP_ && !useTCP_) || config().outboundProxyOverTLS ? kDefaultSipsPort
                                                                   : kDefaultSipPort;
}

URI SIPManager::buildOutboundProxyURI() {
    const bool secure = outboundProxyUsesTLS();
    URI uri;
    uri.setScheme(UniStr(secure ? "sips" : "sip"));
    uri.setHost(config().outboundProxyHost);
    const int port = config().outboundProxyPort;
    if (port != 0 && port != (secure ? kDefaultSipsPort : kDefaultSipPort)) uri.setPort(port);
    return uri;
}

int SIPManager::transportBitFromName(const UniStrAbstract& name) {
    if (name.equalsIgnoreCase("UDP")) return TRANSPORT_UDP;
    if (name.equalsIgnoreCase("TCP")) return TRANSPORT_TCP;
    if (name.equalsIgnoreCase("TLS")) return TRANSPORT_TLS;
    if (name.equalsIgnoreCase("SCTP")) return TRANSPORT_SCTP;
    return 0;
}

const char* SIPManager::transportNameFromBit(int bit) {
    switch (bit) {
        case TRANSPORT_UDP:
            return "UDP";
        case TRANSPORT_TCP:
            return "TCP";
        case TRANSPORT_TLS:
            return "TLS";
        case TRANSPORT_SCTP:
            return "SCTP";
        default:
            return "?";
    }
}

int SIPManager::defaultPortForTransport(const UniStrAbstract& name) {
    return name.equalsIgnoreCase("TLS") ? kDefaultSipsPort : kDefaultSipPort;
}

int SIPManager::defaultPortForTransportBit(int bit) {
    return bit == TRANSPORT_TLS ? kDefaultSipsPort : kDefaultSipPort;
}

// --- registration status ----------------------------------------------------------------------

void SIPManager::reportRegistrationStatus(SIPRegistrationClient* client, int state, int code,
                                          const UniStr& reason) {
    UniStr text = reason;
    if (code != 0) {
        text += " [Code: ";
        text += code;
        text += "]";
    }
    if (state != SIPRegistrationClient::STATE_REGISTERED && config().forgetRegistrarConnection) {
        registrarSocket_.store(nullptr);
    }
    endpoint_->notifyRegistrationStatus(client, state, 0, text);
}

// --- stream connections
// ---------------------------------------------------------------------------

int SIPManager::onConnected(SIPRFC2616Connection* connection) {
    DSocketTCPClient* socket = connection->socket();
    if (socket != nullptr) {
        socket->setKeepAlive(true, 1000, config().keepAliveIdleMs);
        socket->setLinger(false, 0);
        socket->setNoDelay(true);
    }
    // Found by its id before it is listed: the monitor reads every listed
    // connection, and a request read there is answered on the connection its
    // id finds; listed first, a first request read in between went
    // unanswered.
    {
        std::lock_guard<UniMutex> guard(connectionIdLock_);
        connectionsById_[connection->getId()] = connection;
    }
    {
        std::lock_guard<UniMutex> guard(connectionsLock_);
        connection->addRef();
        connections_.push_back(connection);
    }
    poller_->wake();
    return 0;
}

void SIPManager::onStreamDisconnected(SIPRFC2616Connection* connection) {
    onDisconnected(connection);
}

void SIPManager::onDisconnected(SIPRFC2616Connection* connection) {
    {
        std::lock_guard<UniMutex> guard(connectionIdLock_);
        auto it = connectionsById_.find(connection->getId());
        if (it != connectionsById_.end() && it->second == connection) connectionsById_.erase(it);
    }
    DSocketTCPClient* socket = connection->socket();
    const bool wasRegistrar = socket != nullptr && registrarSocket_.load() == socket;
    if (wasRegistrar) {
        logger_->info("Registrar socket 0x%p %s closed, setting endpoint to UNREGISTERED.",
                      static_cast<void*>(socket), socket->toString().c_str());
    }
    if (!isShuttingDown()) endpoint_->onConnectionDropped(connection);
    int readerError = 0;
    int writerError = 0;
    if (ReaderDSocket* reader = socket ? socket->getReader() : nullptr) {
        readerError = reader->getLastError();
        reader->release();
    }
    if (WriterDSocket* writer = socket ? socket->getWriter() : nullptr) {
        writerError = writer->getLastError();
        writer->release();
    }
    if (readerError != 0 || writerError != 0) {
        logger_->error(
            "Connection 0x%p has disconnected due to following errors: reader:%d, "
            "writer:%d",
            static_cast<void*>(connection), readerError, writerError);
    } else {
        logger_->info("Connection 0x%p has disconnected.", static_cast<void*>(connection));
    }
    {
        // Only a connection we registered holds an entry to hand over.
        std::lock_guard<UniMutex> guard(connectionsLock_);
        if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end()) {
            connection = nullptr;
        }
    }
    if (connection != nullptr) {
        connection->addRef();
        std::lock_guard<UniMutex> guard(disconnectedLock_);
        disconnected_.push_back(connection);
    }
    if (wasRegistrar) {
        registrarSocket_.store(nullptr);
        if (!isShuttingDown()) {
            const int count = endpoint_->getRegClientCount();
            for (int i = 0; i < count; ++i) {
                UniRef<SIPRegistrationClient> client = endpoint_->getRegClient(i);
                if (!client) continue;
                endpoint_->changeRegStatus(client.get(), SIPRegistrationClient::STATE_UNREGISTERED,
                                           nullptr, UniStr("#REGSOCKET_CLOSED#"));
            }
        }
    }
    if (poller_ != nullptr) poller_->wake();
}

void SIPManager::drainDisconnected() {
    for (;;) {
        SIPRFC2616Connection* connection = nullptr;
        {
            std::lock_guard<UniMutex> guard(disconnectedLock_);
            if (disconnected_.empty()) return;
            connection = disconnected_.front();
            disconnected_.erase(disconnected_.begin());
        }
        removeConnectionEntries(connection);
        connection->release();
    }
}

void SIPManager::removeConnectionEntries(SIPRFC2616Connection* connection) {
    int removed = 0;
    {
        std::lock_guard<UniMutex> guard(connectionsLock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (*it == connection) {
                it = connections_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    {
        std::lock_guard<UniMutex> guard(acceptedLock_);
        acceptedLocalAddresses_.erase(keyOf(connection->getRemoteAddress().toString()));
    }
    for (int i = 0; i < removed; ++i) connection->release();
}

void SIPManager::onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) {
    if (isShuttingDown() || client == nullptr) return;
    DSocketAddr local;
    client->getLocalAddress(local);
    const bool tls = server == tlsServer_.load();
    AuthSSPI* context = nullptr;
    if (tls) {
        AuthCertificate* own = endpoint_->getTlsCertificate();
        const UniStr localUri = buildLocalURI(1).toString();
        AuthCertificate* certificate = tlsIdentity_.serverCertificate(
            own, SIPTlsIdentity::buildCertificateSipUri(endpoint_->runsBuiltinRegistrar(),
                                                        getLocalAddressText(), localUri));
        if (own) own->release();
        if (certificate == nullptr) {
            logger_->error("No certificate for the TLS connection from %s; closing it.",
                           client->getRemoteAddress().toString().c_str());
            client->disconnect();
            return;
        }
        context = tlsIdentity_.acceptTls(client, certificate);
        certificate->release();
        if (context == nullptr) return;
    }
    auto* connection = new SIPRFC2616Connection(this, client);
    const UniStr remoteText = connection->getRemoteAddress().toString();
    if (context != nullptr) {
        const bool keep = tlsIdentity_.examineClient(context, connection, remoteText);
        context->release();
        if (!keep) {
            connection->disconnect();
            connection->release();
            return;
        }
    }
    {
        std::lock_guard<UniMutex> guard(acceptedLock_);
        acceptedLocalAddresses_[keyOf(remoteText)] =
            local.isNull() ? std::string("Unknown:0") : keyOf(local.toString());
    }
    onConnected(connection);
    connection->release();
}
