#pragma once

// Small stand-ins for the call-control objects the SIP manager talks to: an
// endpoint with a command thread of its own (received messages and timer
// events are queued to it, as the real endpoint does), a call, a dialog, a
// registration client and an instant message. Each records what the manager
// did to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/event/EvEvent.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "net/socket/DSocketUDP.h"
#include "net/tls/AuthCertificate.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPInstantMessage.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/dialog/SIPTokenMessage.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPDialogID.h"
#include "sip/transaction/SIPTransaction.h"
#include "testsupport/LoopbackTestSupport.h"

namespace sip_manager_test {

// Forwards the counted-handle calls of an interface to ReferencedObject.
#define SIP_FAKE_COUNTED                    \
    int addRef() override {                 \
        return ReferencedObject::addRef();  \
    }                                       \
    int release() override {                \
        return ReferencedObject::release(); \
    }

class FakeRegClient : public ReferencedObject, public SIPRegistrationClient {
public:
    SIP_FAKE_COUNTED
    FakeRegClient(const char* user, const char* domain)
        : user_(user), domain_(domain), epid_(SIPRegistrationClient::newEpid()) {}
    int getState() override { return state.load(); }
    UniStr getUser() override { return user_; }
    UniStr getDomain() override { return domain_; }
    UniStr getEpid() override { return epid_; }
    bool isProxyReplace() override { return proxyReplace; }
    int takeNextCSeq() override { return cseq++; }
    UniStr getCallId() override { return callId; }
    void setCallId(const UniStr& id) override { callId = id; }
    void startRefreshTimer(int seconds) override { refreshSeconds.push_back(seconds); }
    void stopRefreshTimer() override { ++refreshStops; }
    std::atomic<int> state{STATE_CREATED};
    bool proxyReplace = false;
    int cseq = 1;
    UniStr callId;
    std::vector<int> refreshSeconds;
    int refreshStops = 0;

private:
    UniStr user_;
    UniStr domain_;
    UniStr epid_;
};

class FakeInstantMessage : public ReferencedObject, public SIPInstantMessage {
public:
    SIP_FAKE_COUNTED
    UniStr getTarget() override { return target; }
    UniStr getSenderUri() override { return sender; }
    UniStr getSenderDisplayName() override { return displayName; }
    UniBody getBody() override { return body; }
    void setTransaction(SIPTransaction* transaction) override { transaction_ = transaction; }
    bool isForTransaction(const SIPTransaction* transaction) override {
        return transaction_ != nullptr && transaction_ == transaction;
    }
    bool isDone() override { return done.load(); }
    void setDone() override { done.store(true); }
    UniStr target;
    UniStr sender;
    UniStr displayName;
    UniBody body{"text/plain", "hello"};
    std::atomic<bool> done{false};

private:
    const SIPTransaction* transaction_ = nullptr;
};

class FakeCall;

class FakeDialog : public ReferencedObject, public SIPManagedDialog {
public:
    SIP_FAKE_COUNTED
    FakeDialog(const char* callId, const char* remoteTag, const char* localTag)
        : id_(UniStr(callId), UniStr(remoteTag), UniStr(localTag)) {}
    SIPDialogID getDialogId() override { return id_; }
    bool isTerminated() override { return terminated.load(); }
    UniRef<SIPCallHandler> getCall() override;
    DSocketAddr getLocalAddress() override {
        std::lock_guard<std::mutex> guard(mutex);
        return local_;
    }
    void setLocalAddress(const DSocketAddr& address) override {
        std::lock_guard<std::mutex> guard(mutex);
        local_ = address;
    }
    void deleteResendTimer() override { ++timerDeletes; }
    bool isRetransmittedRequest(SIPMessage*) override { return false; }
    int onIncomingRequest(SIPMessage* request, SIPResponse**) override {
        std::lock_guard<std::mutex> guard(mutex);
        requests.push_back(request->getMethod());
        return requestResult;
    }
    bool onIncomingResponse(SIPMessage* response) override {
        std::lock_guard<std::mutex> guard(mutex);
        responses.push_back(response->getCode());
        return true;
    }
    bool sendRequest(SIPRequest*) override { return false; }
    void terminate(int cause, int code) override {
        terminated.store(true);
        terminateCause = cause;
        terminateCode = code;
    }
    int getState() override { return state; }
    bool setState(int next) override {
        if (next <= state) return false;
        state = next;
        return true;
    }
    bool isOutgoing() override { return outgoing; }
    int getInitialMethod() override { return initialMethod; }
    void setCall(SIPCallHandler* next) override;
    void setCallIfNone(SIPCallHandler* next) override {
        if (call == nullptr) setCall(next);
    }
    void setRemoteTag(const UniStrAbstract& tag) override { id_.setRemoteTag(tag); }
    bool processRemoteSDP(SIPMessage*, int flags) override {
        sdpFlags.push_back(flags);
        return true;
    }
    bool isDelayedAnswerPending() override { return delayedAnswerPending; }
    URI getRemoteURI() override { return remoteUri; }
    int getConnectionId() override { return -1; }
    bool isFromRemoteParty(SIPMessage*) override { return true; }
    void prepareResponse(SIPResponse*) override {}
    bool sendResponse(SIPMessage*, SIPResponse* response, bool, bool) override {
        std::lock_guard<std::mutex> guard(mutex);
        sent.push_back(response->getCode());
        return true;
    }
    void onResendTimer(EvEvent*) override {}

    std::mutex mutex;
    std::vector<int> requests;
    std::vector<int> responses;
    int requestResult = 200;
    std::atomic<bool> terminated{false};
    std::atomic<int> timerDeletes{0};
    int terminateCause = -1;
    int terminateCode = -1;
    FakeCall* call = nullptr;
    int state = STATE_TRYING;
    bool outgoing = false;
    int initialMethod = 16;
    bool delayedAnswerPending = false;
    URI remoteUri;
    std::vector<int> sdpFlags;
    std::vector<int> sent;

private:
    SIPDialogID id_;
    DSocketAddr local_;
};

class FakeCall : public ReferencedObject, public SIPCallHandler {
public:
    SIP_FAKE_COUNTED
    int getCallState() override { return state; }
    void postNewSIPMessage(SIPMessage* message) override {
        std::lock_guard<std::mutex> guard(mutex);
        posted.push_back(message->getMessageId().c_str());
    }
    void postTransactionEvent(SIPTransaction*, EvEvent*) override {}
    bool isCurrentTransaction(const SIPTransaction* transaction) override {
        return current != nullptr && current == transaction;
    }
    void setTransaction(SIPTransaction* transaction) override { current = transaction; }
    // What a dialog asks of its call (recorded; the dialog tests read them).
    UniStr getName() override { return UniStr("call"); }
    void setDropReceived() override { dropReceived = true; }
    bool isDropping() override { return dropping; }
    int getDropReason() override { return dropReason; }
    int getMediaEncryptionPolicy() override { return encryptionPolicy; }
    UniStr getAliasText(int type) override {
        return type == ALIAS_DEVICE_ID            ? deviceId
               : type == ALIAS_PDS_PARTICIPANT_ID ? participantId
                                                  : UniStr();
    }
    bool isSdesAllowed() override { return sdesAllowed; }
    void setSdesAllowed(bool allowed) override { sdesAllowed = allowed; }
    void processRemoteDescription(SDPDescSession*, int flags) override {
        remoteDescriptionFlags.push_back(flags);
        ++remoteExchanges;
    }
    void postDialogEvent(SIPManagedDialog* dialog, EvEvent* event) override {
        // Run at once: the tests drive timers from the test thread.
        if (runDialogEvents) dialog->onResendTimer(event);
    }
    UniStr getRemoteProductId() override { return remoteProduct; }
    int getH239EmulationMode() override { return h239Mode; }
    void setH239EmulationMode(int mode) override { h239Mode = mode; }
    bool formatZIVORequest(const UniStr& request, UniStr& reply) override {
        if (!hasZivo) return false;
        zivoRequests.push_back(request.c_str());
        reply = UniStr("Version: 1.0\r\n0 ok\r\n");
        return true;
    }
    void dispatchTokenControl(const SIPTokenMessage& message) override;
    bool hasMedium(int type) override { return (mediaPresent & (1 << type)) != 0; }
    bool isMediumSending(int type) override { return (mediaSending & (1 << type)) != 0; }
    bool isMediumAccepted(int type) override { return (mediaAccepted & (1 << type)) != 0; }
    UniStr getMediumName(int type) override { return UniStr("medium") + type; }
    void requestFastUpdate(int type) override { fastUpdates.push_back(type); }
    void setRemoteMaxBitrate(int type, int bitrate) override {
        bitrates.push_back({type, bitrate});
    }
    void mediaSessionChangeStarted() override { events.push_back("changeStarted"); }
    void mediaSessionChangeCompleted() override { events.push_back("changeCompleted"); }
    int getOfferExchangeCount() override { return offerExchanges; }
    void postNewSIPInvite(SIPMessage* invite) override {
        std::lock_guard<std::mutex> guard(mutex);
        postedInvites.push_back(UniRef<SIPMessage>(invite));
    }
    void onIncomingCallInfo(const UniStr& displayName, const UniStr& userToUser) override {
        callInfo.push_back(std::string(displayName.c_str()) + "|" + userToUser.c_str());
    }
    void setPendingInvite(SIPMessage* invite) override {
        pendingInvite = UniRef<SIPMessage>(invite);
    }
    bool dropReceived = false;
    bool dropping = false;
    int dropReason = 0;
    int encryptionPolicy = 0;
    UniStr deviceId;
    UniStr participantId;
    bool sdesAllowed = true;
    std::vector<int> remoteDescriptionFlags;
    bool runDialogEvents = true;
    UniStr remoteProduct;
    int h239Mode = 0;
    bool hasZivo = false;
    std::vector<std::string> zivoRequests;
    std::vector<std::pair<int, std::vector<std::pair<int, int>>>> tokenMessages;
    int mediaPresent = 0;
    int mediaSending = 0;
    int mediaAccepted = 0;
    std::vector<int> fastUpdates;
    std::vector<std::pair<int, int>> bitrates;
    int offerExchanges = 0;
    std::vector<UniRef<SIPMessage>> postedInvites;
    std::vector<std::string> callInfo;
    UniRef<SIPMessage> pendingInvite;
    UniRef<SIPManagedDialog> getDialog() override { return boundDialog; }
    UniRef<SIPRemoteEndpoint> getRemoteEndpoint() override { return nullptr; }
    void setRemoteEndpoint(SIPRemoteEndpoint*) override {}
    int getBandwidth() override { return bandwidth; }
    UniStr getLocalAddressText() override { return UniStr("192.0.2.7"); }
    bool hasMediaCapabilities() override { return hasMedia; }
    int getLocalOfferAnswerCount() override { return 0; }
    void createLocalDescription(SDPDescSession*, int flags) override { descriptionFlags = flags; }

    // What the outcome handlers tell the call: each state change, and the
    // other calls as short event texts in order.
    struct StateChange {
        int state;
        int mode;
        std::string text;
    };
    void handle_stateChanged(int newState, int mode, const UniStr& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        stateChanges.push_back({newState, mode, text.c_str()});
        state = newState;
    }
    // A copy, for tests whose responses arrive on the endpoint's thread.
    std::vector<StateChange> stateChangesNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return stateChanges;
    }
    void updateRemoteParty(SIPMessage* response, bool) override {
        events.push_back("remoteParty " + std::to_string(response->getCode()));
    }
    void setSIPDialog(SIPManagedDialog* dialog) override {
        events.push_back("setSIPDialog");
        boundDialog = UniRef<SIPManagedDialog>(dialog);
    }
    void clearSIPDialog() override {
        events.push_back("clearSIPDialog");
        boundDialog = UniRef<SIPManagedDialog>();
    }
    int getRemoteOfferAnswerCount() override { return remoteExchanges; }
    bool hasReplacedCall() override { return replacesCall; }
    bool onRedirectRequested(const UniStr& calledAlias, const std::vector<UniStr>& aliases,
                             const UniStr& firstTarget, const UniStr& parameters) override {
        if (!hasListener) return false;
        redirectCalled = calledAlias.c_str();
        redirectAliases.clear();
        for (const UniStr& alias : aliases) redirectAliases.push_back(alias.c_str());
        redirectFirst = firstTarget.c_str();
        redirectParameters = parameters.c_str();
        return true;
    }
    void releaseParentUnlessRedirecting() override { events.push_back("releaseParent"); }
    void onMediaSessionChangeDone() override { events.push_back("mediaChangeDone"); }
    bool restartSendCapabilitiesTimer() override { return capabilityRetryLeft; }
    void setMediaNegotiationResult(int a, int r, int rr) override {
        events.push_back("negotiationResult " + std::to_string(a) + "," + std::to_string(r) + "," +
                         std::to_string(rr));
    }
    void startQueuedNegotiation(int a, int r, int rr) override {
        events.push_back("queuedNegotiation " + std::to_string(a) + "," + std::to_string(r) + "," +
                         std::to_string(rr));
    }
    void onRemoteTransferStatusChanged(int status, const UniStr& text) override {
        events.push_back("transfer " + std::to_string(status) + " " + text.c_str());
    }
    UniStr getLocalSipUriAlias() override { return localAlias; }
    UniStr getRemoteSipUriAlias() override { return remoteAlias; }
    void setSecureSignalling(bool on) override { secureSignalling = on ? 1 : 0; }
    void recordOutgoingInvite(SIPMessage* invite) override {
        events.push_back("recordInvite " + std::string(invite->getCallId().c_str()));
    }

    std::mutex mutex;
    std::vector<std::string> posted;
    int state = 3;
    const SIPTransaction* current = nullptr;
    int bandwidth = 0;
    bool hasMedia = false;
    int descriptionFlags = 0;
    std::vector<StateChange> stateChanges;
    std::vector<std::string> events;
    UniRef<SIPManagedDialog> boundDialog;
    int remoteExchanges = 0;
    bool replacesCall = false;
    bool hasListener = true;
    bool capabilityRetryLeft = false;
    std::string redirectCalled;
    std::vector<std::string> redirectAliases;
    std::string redirectFirst;
    std::string redirectParameters;
    UniStr localAlias;
    UniStr remoteAlias;
    int secureSignalling = -1;
};

inline void FakeCall::dispatchTokenControl(const SIPTokenMessage& message) {
    std::vector<std::pair<int, int>> parameters;
    for (int i = 0; i < message.getParameterCount(); ++i) {
        parameters.push_back({message.getParameterNumber(i), message.getParameterValue(i)});
    }
    tokenMessages.push_back({message.getKind(), parameters});
}

inline void FakeDialog::setCall(SIPCallHandler* next) {
    call = static_cast<FakeCall*>(next);
}

inline UniRef<SIPCallHandler> FakeDialog::getCall() {
    return UniRef<SIPCallHandler>(call);
}

// The endpoint: its configuration, and command threads (one unless asked,
// several as the real endpoint runs) that run the dispatch of every message
// and timer event the manager queues to it.
class FakeEndpoint : public SIPEndpointHandler {
public:
    explicit FakeEndpoint(int threads = 1) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    }
    ~FakeEndpoint() override { stopThread(); }

    // Ends the command thread (call before the manager goes away).
    void stopThread() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        for (Work& work : queue_) work.drop();
        queue_.clear();
    }

    void attach(SIPManager* manager) { manager_.store(manager); }

    const SIPEndpointConfig& getConfig() override { return config; }
    void postNewSIPMessage(SIPMessage* message) override {
        message->addRef();
        push(Work{message, nullptr, nullptr});
        posted.fetch_add(1);
    }
    void postTransactionEvent(SIPTransaction* transaction, EvEvent* event) override {
        transaction->addRef();
        event->addRef();
        push(Work{nullptr, transaction, event});
    }
    std::vector<UniRef<SIPCallHandler>> getCalls() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls;
    }
    void onConnectionDropped(SIPRFC2616Connection*) override { dropped.fetch_add(1); }
    int getRegClientCount() override {
        std::lock_guard<std::recursive_mutex> guard(regClientsMutex);
        return static_cast<int>(regClients.size());
    }
    UniRef<SIPRegistrationClient> getRegClient(int index) override {
        std::lock_guard<std::recursive_mutex> guard(regClientsMutex);
        if (index < 0 || index >= getRegClientCount()) return nullptr;
        return regClients[static_cast<size_t>(index)];
    }
    UniRef<SIPRegistrationClient> findRegClient(const URI& uri) override {
        std::lock_guard<std::recursive_mutex> guard(regClientsMutex);
        for (const UniRef<FakeRegClient>& client : regClients) {
            if (client->getUser() == uri.getUser() && client->getDomain() == uri.getHost()) {
                return client;
            }
        }
        return nullptr;
    }
    void notifyRegistrationStatus(SIPRegistrationClient* client, int state, int,
                                  const UniStr& reason) override {
        // As call control does: the client keeps the state reported.
        if (auto* fake = dynamic_cast<FakeRegClient*>(client)) fake->state = state;
        std::lock_guard<std::mutex> guard(mutex_);
        statuses.push_back({state, std::string(reason.c_str())});
    }
    // A copy of the registration reports so far (they arrive on other
    // threads in tests against real peers); likewise the redirections.
    std::vector<std::pair<int, std::string>> statusesNow() {
        std::lock_guard<std::mutex> guard(mutex_);
        return statuses;
    }
    std::vector<std::pair<std::string, int>> redirectsNow() {
        std::lock_guard<std::mutex> guard(mutex_);
        return redirects;
    }
    void changeRegStatus(SIPRegistrationClient*, int state, const DSocketAddr*,
                         const UniStr& reason) override {
        std::lock_guard<std::mutex> guard(mutex_);
        changes.push_back({state, std::string(reason.c_str())});
    }
    void addRegClient(SIPRegistrationClient* client) override {
        std::lock_guard<std::recursive_mutex> guard(regClientsMutex);
        for (const UniRef<FakeRegClient>& listed : regClients) {
            if (static_cast<SIPRegistrationClient*>(listed.get()) == client) return;
        }
        if (auto* fake = dynamic_cast<FakeRegClient*>(client)) {
            regClients.push_back(UniRef<FakeRegClient>(fake));
        }
    }
    void removeRegClient(SIPRegistrationClient* client) override {
        std::lock_guard<std::recursive_mutex> guard(regClientsMutex);
        for (auto it = regClients.begin(); it != regClients.end(); ++it) {
            if (static_cast<SIPRegistrationClient*>(it->get()) == client) {
                regClients.erase(it);
                return;
            }
        }
    }
    void onRegistrationRedirect(const UniStr& host, int port) override {
        std::lock_guard<std::mutex> guard(mutex_);
        redirects.push_back({std::string(host.c_str()), port});
    }
    bool onIncomingMessage(SIPRequest*) override {
        messages.fetch_add(1);
        return takesMessages;
    }
    std::vector<UniRef<SIPSubscriptionHandler>> getSubscriptions() override {
        return subscriptions;
    }
    bool runsBuiltinRegistrar() override { return builtinRegistrar; }
    std::vector<UniRef<SIPRemoteEndpoint>> getRemoteEndpoints() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return remoteEndpoints;
    }
    void handleIncomingRegister(SIPRequest*) override { registers.fetch_add(1); }
    UniRef<SIPCallHandler> createCall(SIPManagedDialog* dialog,
                                      SIPCallHandler* callToReplace) override {
        std::lock_guard<std::mutex> guard(mutex_);
        createCallRequests.push_back(
            {UniRef<SIPManagedDialog>(dialog), UniRef<SIPCallHandler>(callToReplace)});
        if (!callFactory) return nullptr;
        return UniRef<SIPCallHandler>::adopt(callFactory(dialog));
    }
    // The certificate the TLS server presents (a reference for the caller),
    // when the test gave one.
    AuthCertificate* getTlsCertificate() override {
        if (tlsCertificate != nullptr) tlsCertificate->addRef();
        return tlsCertificate;
    }
    DSocketIP* createUdpSocket() override { return new DSocketUDP(); }

    SIPEndpointConfig config;
    std::vector<UniRef<SIPCallHandler>> calls;
    // Guards regClients once the endpoint thread may be at work.
    std::recursive_mutex regClientsMutex;
    std::vector<UniRef<FakeRegClient>> regClients;
    std::vector<std::pair<int, std::string>> statuses;
    std::vector<std::pair<int, std::string>> changes;
    std::vector<std::pair<std::string, int>> redirects;
    std::vector<UniRef<SIPSubscriptionHandler>> subscriptions;
    bool takesMessages = false;
    std::atomic<int> messages{0};
    std::atomic<int> posted{0};
    std::atomic<int> dispatched{0};
    std::atomic<int> dropped{0};
    std::atomic<int> registers{0};
    // createCall: what it was asked, and how the call is made (null: refused).
    std::vector<std::pair<UniRef<SIPManagedDialog>, UniRef<SIPCallHandler>>> createCallRequests;
    std::function<SIPCallHandler*(SIPManagedDialog*)> callFactory;
    // What getTlsCertificate hands out (not owned; the test keeps it).
    AuthCertificate* tlsCertificate = nullptr;
    // The built-in registrar and its registered remote endpoints.
    bool builtinRegistrar = false;
    std::vector<UniRef<SIPRemoteEndpoint>> remoteEndpoints;

private:
    struct Work {
        SIPMessage* message;
        SIPTransaction* transaction;
        EvEvent* event;
        void drop() {
            if (message) message->release();
            if (transaction) transaction->release();
            if (event) event->release();
        }
    };

    void push(const Work& work) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!stopping_) {
                queue_.push_back(work);
                wake_.notify_one();
                return;
            }
        }
        Work(work).drop();
    }

    void loop() {
        for (;;) {
            Work work{};
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                work = queue_.front();
                queue_.pop_front();
            }
            SIPManager* manager = manager_.load();
            if (work.message != nullptr && manager != nullptr) {
                if (work.message->isRequest()) {
                    manager->onIncomingRequest(static_cast<SIPRequest*>(work.message));
                } else {
                    manager->onIncomingResponse(static_cast<SIPResponse*>(work.message));
                }
                dispatched.fetch_add(1);
            } else if (work.transaction != nullptr) {
                work.transaction->onTimerEvent(work.event);
            }
            work.drop();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> queue_;
    bool stopping_ = false;
    std::atomic<SIPManager*> manager_{nullptr};
    std::vector<std::thread> threads_;
};

// A manager on 127.0.0.1 with the server sockets the test asks for, on
// ports the test picked, its endpoint thread running.
struct ManagerFixture {
    explicit ManagerFixture(bool udp = true, bool tcp = false, bool tls = false, int port = 0,
                            int endpointThreads = 1)
        : endpoint(endpointThreads) {
        endpoint.config.bindAddress.setFromIPString("127.0.0.1");
        endpoint.config.localPort = port;
        endpoint.config.udpServerSocket = udp;
        endpoint.config.tcpServerSocket = tcp;
        endpoint.config.tlsServerSocket = tls;
        endpoint.config.productText = "Korvanta";
        endpoint.config.versionText = "1.0";
        manager = new SIPManager(&endpoint);
        endpoint.attach(manager);
    }
    ~ManagerFixture() {
        if (manager != nullptr) {
            manager->shutdown();
            endpoint.stopThread();
            delete manager;
        }
    }
    int start() { return manager->openSignalingSockets(); }

    FakeEndpoint endpoint;
    SIPManager* manager = nullptr;
};

}  // namespace sip_manager_test

namespace sip_manager_test {

using loopback_test::freeSignalingPort;

}  // namespace sip_manager_test
