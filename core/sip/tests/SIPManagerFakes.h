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
#include "sip/manager/SIPCallHandler.h"
#include "sip/manager/SIPEndpointHandler.h"
#include "sip/manager/SIPInstantMessage.h"
#include "sip/manager/SIPManagedDialog.h"
#include "sip/manager/SIPManager.h"
#include "sip/manager/SIPRegistrationClient.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPDialogID.h"
#include "sip/transaction/SIPTransaction.h"

namespace sip_manager_test {

// Forwards the counted-handle calls of an interface to ReferencedObject.
#define SIP_FAKE_COUNTED                                               \
    int addRef() override { return ReferencedObject::addRef(); }       \
    int release() override { return ReferencedObject::release(); }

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
    std::atomic<int> state{STATE_CREATED};
    bool proxyReplace = false;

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
    const SIPDialogID& getDialogId() override { return id_; }
    bool isTerminated() override { return terminated.load(); }
    SIPCallHandler* getCall() override;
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

    std::mutex mutex;
    std::vector<int> requests;
    std::vector<int> responses;
    int requestResult = 200;
    std::atomic<bool> terminated{false};
    std::atomic<int> timerDeletes{0};
    int terminateCause = -1;
    int terminateCode = -1;
    FakeCall* call = nullptr;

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
    SIPManagedDialog* getDialog() override { return nullptr; }
    SIPRemoteEndpoint* getRemoteEndpoint() override { return nullptr; }
    void setRemoteEndpoint(SIPRemoteEndpoint*) override {}
    int getBandwidth() override { return bandwidth; }
    UniStr getLocalAddressText() override { return UniStr("192.0.2.7"); }
    bool hasMediaCapabilities() override { return hasMedia; }
    int getLocalOfferAnswerCount() override { return 0; }
    void createLocalDescription(SDPDescSession*, int flags) override { descriptionFlags = flags; }

    std::mutex mutex;
    std::vector<std::string> posted;
    int state = 3;
    const SIPTransaction* current = nullptr;
    int bandwidth = 0;
    bool hasMedia = false;
    int descriptionFlags = 0;
};

inline SIPCallHandler* FakeDialog::getCall() {
    if (call == nullptr) return nullptr;
    call->addRef();
    return call;
}

// The endpoint: its configuration, and a command thread that runs the
// dispatch of every message and timer event the manager queues to it.
class FakeEndpoint : public SIPEndpointHandler {
public:
    FakeEndpoint() { thread_ = std::thread([this] { loop(); }); }
    ~FakeEndpoint() override { stopThread(); }

    // Ends the command thread (call before the manager goes away).
    void stopThread() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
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
    int getRegClientCount() override { return static_cast<int>(regClients.size()); }
    SIPRegistrationClient* getRegClient(int index) override {
        if (index < 0 || index >= getRegClientCount()) return nullptr;
        regClients[static_cast<size_t>(index)]->addRef();
        return regClients[static_cast<size_t>(index)].get();
    }
    SIPRegistrationClient* findRegClient(const URI& uri) override {
        for (const UniRef<FakeRegClient>& client : regClients) {
            if (client->getUser() == uri.getUser() && client->getDomain() == uri.getHost()) {
                client->addRef();
                return client.get();
            }
        }
        return nullptr;
    }
    void notifyRegistrationStatus(SIPRegistrationClient*, int state, int,
                                  const UniStr& reason) override {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses.push_back({state, std::string(reason.c_str())});
    }
    void changeRegStatus(SIPRegistrationClient*, int state, const DSocketAddr*,
                         const UniStr& reason) override {
        std::lock_guard<std::mutex> guard(mutex_);
        changes.push_back({state, std::string(reason.c_str())});
    }
    bool runsBuiltinRegistrar() override { return false; }
    std::vector<UniRef<SIPRemoteEndpoint>> getRemoteEndpoints() override { return {}; }
    void handleIncomingRegister(SIPRequest*) override { registers.fetch_add(1); }
    AuthCertificate* getTlsCertificate() override { return nullptr; }
    DSocketIP* createUdpSocket() override { return new DSocketUDP(); }

    SIPEndpointConfig config;
    std::vector<UniRef<SIPCallHandler>> calls;
    std::vector<UniRef<FakeRegClient>> regClients;
    std::vector<std::pair<int, std::string>> statuses;
    std::vector<std::pair<int, std::string>> changes;
    std::atomic<int> posted{0};
    std::atomic<int> dispatched{0};
    std::atomic<int> dropped{0};
    std::atomic<int> registers{0};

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
    std::thread thread_;
};

// A manager on 127.0.0.1 with the server sockets the test asks for, on
// ports the test picked, its endpoint thread running.
struct ManagerFixture {
    explicit ManagerFixture(bool udp = true, bool tcp = false, bool tls = false, int port = 0) {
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

// A port p on 127.0.0.1 where UDP p, TCP p and TCP p + 1 are all free now.
inline int freeSignalingPort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(local);
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            port = ntohs(local.sin_port);
        }
        close(fd);
        if (port == 0 || port > 65000) continue;
        bool free = true;
        for (int candidate : {port, port + 1}) {
            const int tcp = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(candidate));
            if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) free = false;
            close(tcp);
        }
        if (free) return port;
    }
    return 0;
}

}  // namespace sip_manager_test
