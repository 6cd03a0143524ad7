#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniMutex.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/DSocketConnectionListener.h"
#include "net/uri/URI.h"
#include "sip/api/SIPEndpointConfig.h"
#include "sip/api/SIPMessageListener.h"
#include "sip/manager/SIPTransactionTable.h"
#include "sip/manager/detail/SIPFloodGuard.h"
#include "sip/message/SIPMessageOwner.h"
#include "sip/outcome/SIPOutcomeHost.h"
#include "sip/transaction/SIPTransactionOwner.h"
#include "sip/transport/SIPStreamListener.h"
#include "sip/transport/SIPTlsIdentity.h"

class DNSClient;
class DSocket;
class DSocketIP;
class EvEvent;
class MillisecondClock;
class SDPDescSession;
class SIPAuth;
class SIPAuthHost;
class SIPCallHandler;
class SIPEndpointHandler;
class SIPInstantMessage;
class SIPManagedDialog;
class SIPManagerHelperThread;
class SIPMessage;
class SIPRFC2616Connection;
class SIPRegistrationClient;
class SIPRequestAuthenticator;
class SIPServerMessage;
class SIPTimerSource;
class SIPTransactionRecord;
class WriterDSocket;
class SIPSubscriptionHandler;
class SIPRequest;
class SIPResponse;
class SIPTransaction;
class UniBody;
class SIPHeaderField_Via;
class UniIPAndPort;
class UniIPAndPortArray;
class UniLogger;
class UniThread;

namespace sip_detail {
class SIPPoller;
}

// The SIP user agent core of one SIP endpoint of call control: the UDP, TCP
// and TLS signalling sockets, the stream connections with their ids, the
// client and server transactions, the dialogs and the pending instant
// messages, the DNS client of target resolution, the reader thread that runs
// the monitor loop and the periodic purge of finished objects.
//
// Threads that enter it: the endpoint and call threads of call control
// (sending, dispatch of received messages), transaction timer events, the
// reader thread "SIPManager signaling reader" (monitor loop), the accept
// threads of the server sockets, and the shared helper executor (purges).
//
// Locks (all recursive): socketsLock_ (sockets_), connectionsLock_
// (connections_; the monitor loop reads connections and hands their messages
// on under it), disconnectedLock_ (the disconnected queue only), acceptedLock_
// (acceptedLocalAddresses_), the transaction table's own lock
// (transactionsLock), dialogsLock_ (both dialog vectors), instantMessagesLock_
// and connectionIdLock_ (connectionsById_). The table's lock is held while
// dialogsLock_ and instantMessagesLock_ are taken (shutdown); connectionsLock_
// and acceptedLock_ are never held together. No manager lock is held while a
// transaction or dialog handles a message, nor while bytes are written.
class SIPManager : public Runnable,
                   public SIPStreamListener,
                   public DSocketConnectionListener,
                   public SIPMessageOwner,
                   public SIPTransactionOwner,
                   public SIPDialogHost,
                   public SIPResponseOutcomeHost,
                   public SIPServerAnswersHost {
public:
    // Transport bits of the manager and of target resolution.
    static constexpr int TRANSPORT_UDP = 1;
    static constexpr int TRANSPORT_TCP = 2;
    static constexpr int TRANSPORT_TLS = 4;
    static constexpr int TRANSPORT_SCTP = 8;

    static constexpr int kDefaultSipPort = 5060;
    static constexpr int kDefaultSipsPort = 5061;
    // Asked of the kernel for the UDP signalling socket (capped there by
    // net.core.rmem_max).
    static constexpr int kUdpReceiveBufferBytes = 1 << 20;
    // Timer B and F lengths in 500 ms units when no timeout is configured.
    static constexpr int kDefaultTimeoutCount = 64;
    static constexpr int kTimeoutUnitMs = 500;
    static constexpr int kServerBacklog = 64;
    static constexpr int kReaderPriority = 3;
    static constexpr int kReaderStackKB = 1024;
    // Monitor loop timing.
    static constexpr int kPollWaitMs = 500;
    static constexpr int kIdleSleepMs = 50;
    static constexpr int kAliveLogPeriodMs = 60000;
    static constexpr int64_t kConnectionIdleLimitMs = 1200000;
    // One datagram, with room for a terminating zero.
    static constexpr int kReadBufferBytes = 65536;
    // ICMP errors taken off the UDP socket's queue per read of it.
    static constexpr int kMaxSendErrorsPerRead = 16;
    // UDP messages above this size are shrunk (compact names, no Allow) or
    // moved to TCP.
    static constexpr int kMaxUdpMessageBytes = 1300;
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kHelperPeriodMs = 50;

    // Results of sendMessage besides the bytes written.
    static constexpr int SEND_NO_CONNECTION = -1;
    static constexpr int SEND_CONNECT_FAILED = -2;
    static constexpr int SEND_NO_MESSAGE = -5;
    static constexpr int SEND_BAD_UDP_ADDRESS = -6;
    static constexpr int SEND_NO_UDP_SOCKET = -8;
    static constexpr int SEND_TLS_FAILED = -12;
    static constexpr int SEND_CONNECT_REFUSED = -100;

    // Dialog lookup roles: SIPOutcomeLookup::ROLE_CLIENT and ROLE_SERVER.

    static constexpr const char* kAllowedMethods =
        "INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH";

    explicit SIPManager(SIPEndpointHandler* endpoint);
    ~SIPManager() override;

    SIPManager(const SIPManager&) = delete;
    SIPManager& operator=(const SIPManager&) = delete;

    // --- lifecycle -----------------------------------------------------------
    // Opens the configured server sockets and starts the reader thread; 0, or
    // -2 when a socket cannot be bound.
    int openSignalingSockets();
    // Stops the helper, the reader thread, discards every transaction, dialog
    // and instant message and releases the sockets; calls are placed no
    // more until the sockets are opened again.
    void shutdown();

    // --- message listener ---------------------------------------------------------
    // The listener of every message sent and received (SIPMessageListener.h),
    // null for none, the default. May be set at any time: once this returns,
    // a listener replaced or removed is called no more and may be destroyed.
    void setMessageListener(SIPMessageListener* listener);

    // --- monitor loop (reader thread) -----------------------------------------
    // The monitor loop ("SIPMonitor").
    void run() override;
    void setStopRequested(bool requested) override;
    // Turns received bytes into a message and hands it to its call or to the
    // endpoint. transport: TRANSPORT_UDP, _TCP or _TLS. data must have room for
    // a zero byte after length.
    void processIncomingData(char* data, int length, int transport, const DSocketAddr& remote,
                             const DSocketAddr& local);
    // Reads a ready server socket (the UDP socket: every queued datagram).
    void onServerSocketReadable(DSocket* socket);
    // Ends the requests waiting for an answer from the destinations the UDP
    // socket's queued ICMP errors name.
    void onUdpSendErrors(DSocket* socket);

    // --- stream connections ------------------------------------------------------
    // One complete message of a stream connection (monitor thread).
    void onIncomingData(SIPRFC2616Connection* connection, const char* data, int length,
                        const DSocketAddr& from) override;
    void onStreamDisconnected(SIPRFC2616Connection* connection) override;
    // Registers a stream connection (keep-alive, no linger, no delay, table
    // entries and id); after a connect on the send path and an accept. 0.
    int onConnected(SIPRFC2616Connection* connection);
    void onDisconnected(SIPRFC2616Connection* connection);
    // A TCP or TLS server socket accepted a connection (its accept thread).
    void onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) override;

    // --- lookups (results carry a reference; null when nothing matches) -------
    SIPTransaction* findTransaction(SIPMessage* message, bool markRetransmission) override;
    SIPCallHandler* findCallForTransaction(SIPTransaction* transaction) override;
    SIPManagedDialog* findDialogByCallId(const UniStrAbstract& callId);
    SIPManagedDialog* findDialogForMessage(SIPMessage* message, int role) override;
    SIPManagedDialog* findDialogById(const UniStrAbstract& callId, const UniStrAbstract& remoteTag,
                                     const UniStrAbstract& localTag) override;
    // The server dialog created by the request with the Call-ID and From tag.
    SIPManagedDialog* findServerDialogOfInitialRequest(const UniStrAbstract& callId,
                                                       const UniStrAbstract& remoteTag);
    SIPRFC2616Connection* findConnection(const DSocketAddr& remote, bool tls);
    SIPRFC2616Connection* getConnection(int connectionId) override;

    // --- purges -----------------------------------------------------------------
    void purgeTransactions(bool onlyTerminated);
    // Ends the oldest completed transactions beyond the record limit.
    void endRecordsOverLimit();
    void purgeDialogs();
    // Ends the dialogs that are still up when shutdown stops waiting.
    void terminateRemainingDialogs();
    void purgeInstantMessages(bool onlyDone);

    // --- addresses and URIs -------------------------------------------------------
    int getSignalingPort() override;
    int getTlsSignalingPort() override;
    DSocketAddr getLocalAddress();
    UniStr getLocalAddressText() override;
    UniStr getLocalHostName();
    UniStr getAliasUser() override { return getAliasUser(false); }
    UniStr getAliasUser(bool full);
    URI buildLocalURI(int security) override;
    bool usesRegistrar();
    bool usesOutboundProxy();
    UniStr getRegistrarHost();
    int getRegistrarPort();
    bool registrarUsesTLS();
    UniStr getOutboundProxyHost();
    int getOutboundProxyPort();
    bool outboundProxyUsesTLS();
    URI buildOutboundProxyURI();

    static int getSecurityKind(const URI& uri) { return sip_security::kindOf(uri); }
    static int transportBitFromName(const UniStrAbstract& name);
    static const char* transportNameFromBit(int bit);
    static int defaultPortForTransport(const UniStrAbstract& name);
    static int defaultPortForTransportBit(int bit);

    // --- registration status ------------------------------------------------------
    void reportRegistrationStatus(SIPRegistrationClient* client, int state, int code,
                                  const UniStr& reason) override;

    // --- sending -------------------------------------------------------------------
    // udpDatagram, when given, receives the text of a message sent as one
    // UDP datagram (left alone otherwise).
    int sendMessage(SIPMessage* message, bool newConnectionAllowed, const UniStr* aus,
                    std::string* udpDatagram = nullptr);
    int sendToStreamDestination(SIPMessage* message, const UniStr& ip, int port, bool tls,
                                const UniStr* aus);
    int sendOnConnection(const UniStr& text, SIPRFC2616Connection* connection);
    int sendDataUDP(SIPMessage* message, std::string* sentText = nullptr);
    // A recorded response datagram sent again, unchanged, to the address.
    int sendRecordedDatagram(const SIPTransactionRecord& record, const DSocketAddr& remote);
    SIPRFC2616Connection* findConnectionForRemoteEndpoint(SIPMessage* message);
    SIPRFC2616Connection* findAliasedConnection(SIPMessage* message, const UniStr& aus);
    // The message for a DEBUG line: its length and text, with credentials,
    // security tokens and instant-message bodies shown as "***".
    void appendMessageForLog(SIPMessage* message, UniStrBuf& log);

    // --- requests outside dialogs ------------------------------------------------
    int sendRequest(SIPRequest* request, SIPCallHandler* call, bool* secureOut) override;
    // sendRequest, and when it sends no copy, why in failure (when not null):
    // the host name that does not resolve, or that no enabled transport
    // reaches the target; the words an ended call carries to the user. The
    // client transaction made for the copy that went out, when created is
    // not null (it may have ended already: a datagram refused at once).
    int sendRequestTelling(SIPRequest* request, SIPCallHandler* call, bool* secureOut,
                           UniStr* failure, UniRef<SIPTransaction>* created = nullptr);
    // SIPTransactionOwner: sendRequest without call and out-flag.
    int trySendRequest(SIPMessage* request) override;

    // --- builders ------------------------------------------------------------------
    UniStr getAllowedMethods() const { return UniStr(kAllowedMethods); }
    bool setAllow(SIPMessage* message) override;
    bool removeSupported(SIPMessage* message) override;
    bool addAccept(SIPMessage* request) override;
    bool addUserAgent(SIPMessage* message);
    bool addEpid(SIPMessage* message);
    bool addContact(SIPMessage* message, int security, const char* extraParameters) override;
    void addSessionLines(SDPDescSession* description, SIPCallHandler* call, bool replace);
    SDPDescSession* createSessionDescription(SIPCallHandler* call) override;
    SDPDescSession* createOffer(SIPCallHandler* call, bool force) override;
    bool message(SIPInstantMessage* instantMessage, SIPCallHandler* call);
    bool sendPublishEvent(const URI& target, const UniStr& event, const UniBody& body,
                          SIPCallHandler* call);
    SIPInstantMessage* findInstantMessage(SIPTransaction* transaction) override;
    // The client transaction created over the first copy of a request that
    // sendRequest sent (reference added), or null.
    SIPTransaction* transactionOf(SIPRequest* request) override;

    // --- incoming dispatch (call and endpoint threads) --------------------------
    bool onIncomingRequest(SIPRequest* request);
    bool onIncomingResponse(SIPResponse* response);
    UniRef<SIPResponse> createResponseFor(SIPMessage* request, int statusCode) override;
    bool transmitResponse(SIPMessage* request, SIPMessage* response) override;
    bool transmitResponseDatagram(SIPMessage* request, SIPMessage* response, std::string* datagram,
                                  DSocketAddr* destination) override;
    bool retransmitResponseDatagram(SIPMessage* request,
                                    const SIPTransactionRecord& record) override;
    static bool matchTransaction(SIPTransaction* transaction, SIPMessage* message,
                                 bool markRetransmission);
    bool isLoopedRequest(SIPMessage* request) override;

    // --- bookkeeping ----------------------------------------------------------------
    void onTransactionTerminated(SIPTransaction* transaction) override;
    void onTransactionCompleted(SIPTransaction* transaction) override;
    void onTransactionRecordKept(SIPTransaction* transaction) override;
    // How many completed transactions may keep their record for Timer J at
    // once (SIPTransactionTable::kDefaultRecordLimit unless set); the purge
    // ends the oldest beyond it.
    void setCompletedRecordLimit(int limit) { transactions_.setRecordLimit(limit); }
    // Completed transactions ended before their Timer J by that limit.
    uint64_t getRecordsEndedEarly() const { return floodGuard_.endedEarly(); }
    void markInstantMessageAnswered(SIPInstantMessage* instantMessage) override;
    void addDialog(SIPManagedDialog* dialog) override;
    void removeDialog(SIPManagedDialog* dialog) override;
    void scheduleDialogRelease(SIPManagedDialog* dialog) override;
    void terminateCallTransactions(SIPCallHandler* call);
    int countTransactions(int methodBit, int side, int limit);
    void setLRUTimeoutPolicy(int connectionId, bool on);

    // --- SIPTransactionOwner: construction and outcomes ----------------------------
    int getInviteTimeoutCount() override { return inviteTimeoutCount_; }
    int getNonInviteTimeoutCount() override { return nonInviteTimeoutCount_; }
    SIPMessage* createACK(SIPMessage* invite, SIPMessage* response) override;
    SIPMessage* createCANCEL(SIPMessage* invite) override;
    // Queues a transaction timer event to the thread of the transaction's call,
    // else to the endpoint's thread.
    void postTransactionTimerEvent(SIPTransaction* transaction, EvEvent* event) override;
    void onTransactionResponse(SIPTransaction* transaction, SIPMessage* response,
                               bool reInviteFailure) override;
    int offerRequestToDialog(SIPTransaction* transaction, SIPMessage* request,
                             SIPResponse** errorResponse) override;
    // The answers of a server transaction that no dialog took, by method.
    void answerRequest(SIPTransaction* transaction, SIPMessage* request) override;
    void onInviteTimedOut(SIPTransaction* transaction) override;
    void onClientTransactionEnded(SIPTransaction* transaction) override;

    // --- registration, outgoing INVITE, subscriptions (outcome side) -------------------
    // Builds and sends the REGISTER of a registration client (with Expires 0
    // to unregister); false when the client is busy or sending failed.
    bool registerWithRegistrar(SIPRegistrationClient* client, bool unregister);
    bool unregisterFromRegistrar(SIPRegistrationClient* client);
    // A 2xx or a 3xx to one of our REGISTERs.
    void onRegistrationSuccessful(SIPMessage* response) override;
    void onRegistrationRedirect(SIPMessage* response) override;
    // A REGISTER outside any dialog, for the endpoint's built-in registrar.
    void onIncomingRegister(SIPMessage* request) override;
    // A response of the built-in registrar, sent inside the request's server
    // transaction.
    void sendResponse(SIPMessage* request, SIPMessage* response);
    // The service token ("X-Quenbit-TCS-Token", empty: none) and the
    // redirected mark ("X-Quenbit-TCS-Redirected") of every REGISTER.
    void setRegistrationText(const UniStr& text);
    UniStr getRegistrationText();
    void setRegistrationFlag(bool on) { registrationFlag_.store(on); }
    bool getRegistrationFlag() const { return registrationFlag_.load(); }
    // The socket of the stream connection of the last successful
    // registration (no reference), or null.
    DSocket* getRegistrarSocket() const { return registrarSocket_.load(); }
    // Builds and sends the first INVITE of an outgoing call.
    bool sendInvite(const UniStr& localDisplayName, const UniStr& remoteDisplayName,
                    const URI& target, SIPCallHandler* call, const char* callIdSuffix);
    // The subscription a received response (or a subscriber's own request)
    // belongs to, reference added, or null.
    SIPSubscriptionHandler* findSubscription(SIPMessage* message) override;

    // --- SUBSCRIBE and NOTIFY (SIPSubscriptions.cpp) ---------------------------------------
    // Builds the SUBSCRIBE of a subscription with that Expires value, makes
    // it the subscription's current request and sends it in the
    // subscription's dialog or, without one, as a new request; true when it
    // left.
    bool sendSubscribe(SIPSubscriptionHandler* subscription, int expires);
    // SUBSCRIBE with Expires 0 for a pending or active subscription, else false.
    bool unsubscribe(SIPSubscriptionHandler* subscription);
    // The request's Event package equals the subscription's (ignoring case)
    // and the request's dialog is the subscription's; no dialog: false.
    bool subscriptionMatchesMessage(SIPSubscriptionHandler* subscription, SIPMessage* request);
    // A SUBSCRIBE that no dialog answered: a refresh of one of our notifiers,
    // or a new one the endpoint creates a notifier for (200 with Expires, then
    // the notifier's first NOTIFY); 501 when nothing takes it. The status sent.
    int onIncomingSubscribe(SIPTransaction* transaction, SIPMessage* request) override;
    // A NOTIFY that no dialog answered: the status its subscription chose, or
    // 501 when it belongs to none. The status sent.
    int onIncomingNotify(SIPTransaction* transaction, SIPMessage* request) override;
    // One dialog per subscription however its 2xx and first NOTIFY race.
    UniRef<SIPManagedDialog> subscriberDialog(SIPSubscriptionHandler* subscription,
                                              SIPMessage* subscribe,
                                              SIPMessage* notifierMessage) override;

    // --- PUBLISH outside dialogs and presence publication (SIPPublish.cpp) ---------------
    // A PUBLISH that no dialog answered. The service's packages (server
    // messages "x-tavesh-server", "x-tavesh-presence" and the service's JSON
    // packages such as "x-tavesh-conferencing") are taken only from the
    // registrar or proxy this endpoint is registered through (the peer of
    // its last successful REGISTER, by address and port or by connection) or,
    // with a built-in registrar, from a remote endpoint registered with it;
    // any other sender gets 403 (logged). A server message "cmd=UNREGISTER"
    // reports the registration of the To URI unregistered with its
    // "reason"; the other packages go to the endpoint
    // (SIPEndpointHandler::onIncomingServerMessage) with the call they
    // concern. Then 200; other packages only get the 200. The status sent.
    int onIncomingPublish(SIPTransaction* transaction, SIPMessage* request);
    // The value of a server message's key, empty when absent.
    static UniStr getServerMessageValue(const SIPServerMessage& message, const char* key);
    // Publishes this user's presence state (1 available, 2 away, 3 busy,
    // other offline): for a registration in LCS mode a SERVICE request with
    // the category publication of buildPresenceDocument to the user's own
    // URI (over TLS when the registrar is), true when it left; otherwise every
    // watcher's subscription takes the state and notifies (a note "offline"
    // also ends it) and the result is false.
    bool sendPublish(SIPRegistrationClient* client, int state, const UniStr& note);
    // The category publication: the "state" category for the containers 3, 0
    // and 2 with the availability of the state (3500 available or away, 6501
    // busy with the activity "on-the-phone", 18500 otherwise). The note takes
    // no part.
    static UniStr buildPresenceDocument(const UniStrAbstract& uri, uint32_t instance,
                                        uint32_t version, int state, const UniStrAbstract& note);

    // --- dialogs and the incoming INVITE (dialog side) ----------------------------------
    using DialogFactory =
        std::function<SIPManagedDialog*(SIPManager*, SIPMessage* request, SIPMessage* response)>;
    // A new dialog for the request that creates it (and, on the client side,
    // the response that carries the peer's tag, or a subscriber's first
    // NOTIFY when it overtook the 2xx); it lists itself with the
    // manager. The caller owns one reference.
    SIPManagedDialog* createDialog(SIPMessage* request, SIPMessage* response) override;
    // Replaces the dialog class for tests (null restores it).
    void setDialogFactory(DialogFactory factory);
    // A new INVITE outside any dialog with its new server dialog (endpoint
    // thread): 100 Trying, Replaces, the registered sender, the call.
    void onNewIncomingInvite(SIPMessage* invite, SIPManagedDialog* dialog) override;
    // The call's thread ("SIP_onNewSIPInvite"): applies the offer, refuses an
    // INVITE whose media were all refused (488), offers the call.
    void acceptInvite(SIPMessage* invite, SIPCallHandler* call);
    // Verifies requests of remote endpoints of the built-in registrar that
    // have Digest settings; without one such requests are refused (403).
    void setRequestAuthenticator(SIPRequestAuthenticator* authenticator) {
        requestAuthenticator_.store(authenticator);
    }
    // The timers of the dialogs this manager creates (null: the runtime's
    // timer thread); tests hand in a manual source.
    void setDialogTimerSource(SIPTimerSource* source) { dialogTimerSource_.store(source); }
    SIPTimerSource* getDialogTimerSource() const override { return dialogTimerSource_.load(); }

    // --- client authentication (SIPAuthHooks.cpp) --------------------------------------
    // A 401 (WWW-Authenticate) or 407 (Proxy-Authenticate) to one of our
    // client transactions, with the value of the response's first challenge
    // field: true when client authentication will send the request again with
    // credentials (a call's current transaction is cleared until then); false
    // when it will not, and the caller ends the call or request as refused.
    bool onAuthenticationChallenge(int statusCode, SIPTransaction* transaction,
                                   const UniStr& challengeText) override;
    // Copies the Digest Authorization and Proxy-Authorization fields of an
    // INVITE into its ACK; the number copied.
    int copyDigestAuthorization(SIPMessage* ack, SIPMessage* request) override;
    // The client authentication of this manager (owned; valid until the
    // manager is destroyed).
    SIPAuth* getAuth() const { return auth_.get(); }

    // --- accessors ----------------------------------------------------------------------
    SIPEndpointHandler* getEndpoint() const override { return endpoint_; }
    const SIPEndpointConfig& config() const override;
    UniLogger* getLogger() const override { return logger_; }
    SIPMessageOwner* messageOwner() override { return this; }
    DNSClient* getDnsClient() const { return dnsClient_.get(); }
    // The UDP socket (no reference added; valid until shutdown), or null.
    DSocketIP* getUdpSocket() {
        std::lock_guard<UniMutex> guard(socketsLock_);
        return udpSocket_;
    }
    bool isShuttingDown() const { return shuttingDown_.load(std::memory_order_acquire); }
    bool usesRfc3581Client() const { return rfc3581Client_; }
    int getConnectionCount();
    int getTransactionCount(int side) { return transactions_.size(side); }
    SIPTransactionTable& transactionTable() { return transactions_; }
    SIPTlsIdentity& tlsIdentity() { return tlsIdentity_; }
    // The clock of the idle-connection check and of the bounded wait for
    // dialogs in shutdown (null: monotonic); for tests.
    void setClock(MillisecondClock* clock) { clock_.store(clock); }

private:
    friend class SIPManagerHelperThread;

    // Client authentication's creation and end (SIPAuthHooks.cpp).
    void startAuth();
    void stopAuth();
    void endAuth();
    int openServerSocket(const char* name, int port, bool tls);
    void processIncomingData(char* data, int length, int transport, const DSocketAddr& remote,
                             const DSocketAddr& local, int connectionId);
    void drainDisconnected();
    void removeConnectionEntries(SIPRFC2616Connection* connection);
    void readUdpSocket(DSocketIP* socket);
    bool isHostNameUsable(const UniStr& name) const;
    UniStr signalingHostText(const DSocketAddr& fallback);
    void deliver(SIPMessage* message);
    // A malformed request that can be answered gets the status with the
    // reason phrase, its Via and CSeq fields copied from the received text
    // (SIPRefusals.cpp); anything else is dropped.
    void rejectMalformed(SIPMessage* message, int status, const char* reason, const char* text,
                         int length);
    // A well-formed request that must be refused before any dialog or call
    // sees it (RFC 3261 section 8.2): an unknown method, Request-URI scheme,
    // required extension, body type, or an Accept that rules out our answer.
    // Answered through the new server transaction; false when it may go on.
    bool refuseUnacceptable(SIPTransaction* transaction, SIPMessage* request);
    void stampVia(SIPMessage* request);
    // The peer of the last successful REGISTER (SIPPublish.cpp): where the
    // service's PUBLISH requests may come from.
    void rememberRegistrationPeer(SIPMessage* response);
    void forgetRegistrationPeer();
    bool isFromServicePeer(SIPMessage* request);
    // The registration's peer itself: its connection, its address or the
    // registrar socket (not the built-in registrar's remote endpoints).
    bool isFromRegistrationPeer(SIPMessage* request);
    // From the registration's peer and not relayed: a single Via.
    bool isRegistrarsOwnRequest(SIPMessage* request);
    void handleServerMessage(SIPMessage* request);
    // The UDP send path shared by messages and recorded datagrams (SIPSend.cpp).
    bool checkDatagramAddresses(const DSocketAddr& remote, const DSocketAddr& local);
    UniRef<WriterDSocket> udpWriter();
    int writeDatagram(WriterDSocket* writer, const char* data, int length,
                      const DSocketAddr& remote);
    // The INFO (DEBUG: with the masked text) line of a message that leaves.
    void logOutgoing(SIPMessage* message, const DSocketAddr& destination);
    // Hands one message to the message listener, if there is one; text "":
    // the message's own text.
    void traceMessage(SIPTracedMessage::Direction direction, const char* transport,
                      SIPMessage* message, const DSocketAddr& remote, std::string_view text);
    // The dialog of a server transaction that kept only its record.
    SIPManagedDialog* findDialogForRecord(const SIPTransactionRecord& record);
    // The steps of sendRequestTelling, in their order (SIPSendRequest.cpp).
    struct RequestFork;
    UniRef<SIPHeaderField_Via> checkedVia(SIPRequest* request);
    void completeRequestFields(SIPRequest* request);
    URI requestTarget(SIPRequest* request, bool secure);
    int retransmitToCachedAddress(SIPRequest* request, const URI& target);
    bool resolveDestinations(SIPRequest* request, URI& target, bool secure, UniStr* failure,
                             UniIPAndPortArray& resolved);
    bool resolveTarget(URI& target, bool secure, UniStr* failure, UniIPAndPortArray& resolved);
    bool chooseTransports(const UniIPAndPortArray& resolved, const URI& target, bool secure,
                          UniIPAndPortArray& chosen);
    void chooseTypedAddress(const UniIPAndPortArray& resolved, bool secure,
                            UniIPAndPortArray& chosen);
    bool chooseTransportLessAddress(const UniIPAndPortArray& resolved, const UniStr& param,
                                    bool secure, UniIPAndPortArray& chosen);
    void reportNoDestination(const URI& target, bool secure, UniStr* failure);
    int sendToDestinations(SIPRequest* request, const UniIPAndPortArray& chosen, const URI& target,
                           bool secure, bool bound, bool tcpByPreference, SIPCallHandler* call,
                           bool* secureOut, UniStr* failure, UniRef<SIPTransaction>* created);
    RequestFork prepareFork(SIPRequest* request, const UniIPAndPort& destination, int fork,
                            bool secure, const UniStr& param);
    void moveLargeUdpToTcp(RequestFork& copy, const UniStr& param);
    int sendFork(RequestFork& copy, int method, bool bound, bool tcpByPreference, const UniStr& aus,
                 SIPCallHandler* call, UniRef<SIPTransaction>* created, UniStr* lastProtocol);

    UniLogger* logger_;
    SIPEndpointHandler* endpoint_;
    bool rfc3581Client_ = false;
    bool useTCP_ = true;
    bool useUDP_ = true;
    bool useTLS_ = true;
    int inviteTimeoutCount_ = kDefaultTimeoutCount;
    int nonInviteTimeoutCount_ = kDefaultTimeoutCount;
    std::unique_ptr<UniThread> readerThread_;

    UniMutex socketsLock_;
    std::vector<DSocket*> sockets_;
    std::atomic<DSocket*> tlsServer_{nullptr};
    UniMutex connectionsLock_;
    std::vector<SIPRFC2616Connection*> connections_;
    UniMutex disconnectedLock_;
    std::vector<SIPRFC2616Connection*> disconnected_;
    std::unique_ptr<DNSClient> dnsClient_;
    DSocketIP* udpSocket_ = nullptr;
    // Where the reader thread (and only it) receives datagrams; made once, not
    // per readable event.
    std::vector<char> datagramBuffer_;
    std::atomic<DSocket*> registrarSocket_{nullptr};
    // Leaf lock: guards registrationText_ only.
    UniMutex registrationTextLock_;
    UniStr registrationText_;
    std::atomic<bool> registrationFlag_{false};
    // Leaf lock: the two fields below.
    UniMutex registrationPeerLock_;
    DSocketAddr registrationPeer_;
    int registrationConnectionId_ = -1;
    UniMutex acceptedLock_;
    std::map<std::string, std::string> acceptedLocalAddresses_;
    SIPTransactionTable transactions_;
    sip_detail::SIPFloodGuard floodGuard_;
    UniMutex dialogsLock_;
    std::vector<SIPManagedDialog*> dialogs_;
    std::vector<SIPManagedDialog*> dialogsToDestroy_;
    UniMutex instantMessagesLock_;
    std::vector<SIPInstantMessage*> instantMessages_;
    std::unique_ptr<SIPManagerHelperThread> helper_;
    std::atomic<bool> shuttingDown_{false};
    // Between shutdown() and the next openSignalingSockets().
    std::atomic<bool> stopped_{false};
    UniMutex connectionIdLock_;
    std::map<int, SIPRFC2616Connection*> connectionsById_;
    SIPTlsIdentity tlsIdentity_;
    std::unique_ptr<sip_detail::SIPPoller> poller_;
    std::atomic<MillisecondClock*> clock_{nullptr};
    std::mutex dialogFactoryLock_;
    std::mutex subscriberDialogLock_;  // a subscriber's dialog is made once
    DialogFactory dialogFactory_;
    std::atomic<SIPRequestAuthenticator*> requestAuthenticator_{nullptr};
    std::atomic<SIPTimerSource*> dialogTimerSource_{nullptr};
    // Read without the lock to skip the tracing when there is no listener;
    // held shared while the listener is called, exclusively while it is set.
    std::atomic<SIPMessageListener*> messageListener_{nullptr};
    std::shared_mutex messageListenerLock_;
    // Client authentication: created with the manager, stopped by shutdown.
    std::unique_ptr<SIPAuth> auth_;
    std::unique_ptr<SIPAuthHost> authHost_;
};
