#pragma once

// Helpers of the SIP endpoint tests: a TlcEndpointSIP started on 127.0.0.1
// with the transports a test asks for, a registrar that records what the
// endpoint posts to it, a listener that refuses calls and records
// registration reports, and REGISTER texts for a UDP peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/registrar/TlcGatekeeper.h"
#include "callcontrol/registrar/TlcGatekeeperRegistrationRequest.h"
#include "callcontrol/registrar/TlcRegClientRemote.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/LoopbackTestSupport.h"

namespace sip_endpoint_test {

using loopback_test::freeSignalingPort;

using Transports = loopback_test::LoopbackTransports;

// A configuration on 127.0.0.1:port with those transports (server sockets
// for UDP and TCP as enabled, never TLS), one endpoint thread per call.
inline TlcEpConfig loopbackConfig(int port, Transports transports = {}, int maxCalls = 1) {
    TlcEpConfig config;
    loopback_test::configureLoopbackSignalling(config, port, transports);
    config.tcpServerSocket = transports.tcp;
    config.tlsServerSocket = false;
    config.maxCalls = maxCalls;
    return config;
}

// Records registration reports; refuses calls unless told to take them.
class RecordingListener : public TlcEndpointListener {
public:
    bool onNewCall(TlcCall*, std::unique_ptr<TlcCallAppParams>) override {
        return acceptCalls.load();
    }
    std::atomic<bool> acceptCalls{false};
    int onChangeRegStatus(TlcRegClient*, int state, const DSocketAddr*,
                          const UniStr& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        reports.push_back({state, std::string(text.c_str())});
        return 0;
    }
    std::vector<std::pair<int, std::string>> reportsNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return reports;
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> reports;
};

// A registrar that records every post; a registration request puts its
// remote endpoint on the list (as the registrar does when it takes one in),
// an unregistration takes it off.
class RecordingRegistrar : public TlcGatekeeper {
public:
    struct Unregistration {
        UniRef<TlcRegClientRemote> client;
        int reason;
    };

    void remoteEndpointCreated(const UniStr& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        created.push_back(text.c_str());
    }
    void remoteEndpointRegistrationRequest(TlcGatekeeperRegistrationRequest* request) override {
        std::lock_guard<std::mutex> guard(mutex);
        request->setRegistrar(this);
        requests.emplace_back(request);
        UniRef<TlcRegClientRemote> client(request->getClient());
        for (const UniRef<TlcRegClientRemote>& listed : list) {
            if (listed.get() == client.get()) return;
        }
        list.push_back(client);
    }
    void remoteEndpointUnregistrationRequest(TlcRegClientRemote* client, int reason) override {
        std::lock_guard<std::mutex> guard(mutex);
        unregistrations.push_back({UniRef<TlcRegClientRemote>(client), reason});
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() == client) {
                list.erase(it);
                break;
            }
        }
    }
    void remoteEndpointRegistrationExpired(TlcRegClientRemote* client, int reason) override {
        remoteEndpointUnregistrationRequest(client, reason);
    }
    void registrationRequestTimeout(TlcGatekeeperRegistrationRequest*) override {}
    std::vector<UniRef<TlcRegClientRemote>> getRemoteEndpoints(TlcEndpoint*) override {
        std::lock_guard<std::mutex> guard(mutex);
        return list;
    }

    size_t requestCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return requests.size();
    }
    UniRef<TlcGatekeeperRegistrationRequest> request(size_t index) {
        std::lock_guard<std::mutex> guard(mutex);
        return index < requests.size() ? requests[index]
                                       : UniRef<TlcGatekeeperRegistrationRequest>();
    }
    std::vector<Unregistration> unregistrationsNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return unregistrations;
    }
    std::vector<std::string> createdNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return created;
    }
    // Drops the requests (their timers) before the test ends; each remote
    // endpoint forgets its last request (the two hold each other), as the
    // registrar has them do when they leave.
    void clear() {
        std::lock_guard<std::mutex> guard(mutex);
        for (const UniRef<TlcGatekeeperRegistrationRequest>& pending : requests) {
            pending->deleteTimer();
            if (TlcRegClientRemote* client = pending->getClient()) client->setLastRequest(nullptr);
        }
        requests.clear();
        list.clear();
        unregistrations.clear();
    }
    ~RecordingRegistrar() override { clear(); }

    std::mutex mutex;
    std::vector<std::string> created;
    std::vector<UniRef<TlcGatekeeperRegistrationRequest>> requests;
    std::vector<UniRef<TlcRegClientRemote>> list;
    std::vector<Unregistration> unregistrations;
};

// An initialised SIP endpoint, uninitialised and destroyed at the end.
struct StartedEndpoint {
    StartedEndpoint(const TlcEpConfig& config, TlcGatekeeper* registrar = nullptr)
        : port(config.sipLocalPort) {
        endpoint->setListener(&listener);
        initResult = endpoint->init(nullptr, config, registrar);
    }
    ~StartedEndpoint() {
        stop();
        delete endpoint;
    }
    void stop() {
        if (!stopped) endpoint->uninit();
        stopped = true;
    }
    StartedEndpoint(const StartedEndpoint&) = delete;
    StartedEndpoint& operator=(const StartedEndpoint&) = delete;

    TlcEndpointSIP* operator->() const { return endpoint; }

    RecordingListener listener;
    TlcEndpointSIP* endpoint = new TlcEndpointSIP();
    int port = 0;
    int initResult = -99;
    bool stopped = false;
};

// A REGISTER from a UDP peer on peerPort to the endpoint on port.
struct RegisterText {
    std::string requestHost = "127.0.0.1";
    std::string callId = "reg-1@127.0.0.1";
    int cseq = 1;
    std::string to = "<sip:bob@127.0.0.1>";
    std::vector<std::string> contacts;  // values after "Contact: "
    int expires = -1;                   // -1: no Expires header
    std::vector<std::string> extra;     // whole header lines

    std::string build(int port, int peerPort) const {
        const std::string peer = "127.0.0.1:" + std::to_string(peerPort);
        std::string text =
            "REGISTER sip:" + requestHost + ":" + std::to_string(port) + " SIP/2.0\r\n";
        text += "Via: SIP/2.0/UDP " + peer + ";branch=z9hG4bK-" + callId + "-" +
                std::to_string(cseq) + "\r\n";
        text += "Max-Forwards: 70\r\n";
        text += "From: " + to + ";tag=peer" + std::to_string(peerPort) + "\r\n";
        text += "To: " + to + "\r\n";
        text += "Call-ID: " + callId + "\r\n";
        text += "CSeq: " + std::to_string(cseq) + " REGISTER\r\n";
        for (const std::string& contact : contacts) text += "Contact: " + contact + "\r\n";
        if (expires >= 0) text += "Expires: " + std::to_string(expires) + "\r\n";
        for (const std::string& line : extra) text += line + "\r\n";
        text += "Content-Length: 0\r\n\r\n";
        return text;
    }
};

// The status code of a response text, 0 when it is none.
inline int statusOf(const std::string& response) {
    if (response.rfind("SIP/2.0 ", 0) != 0 || response.size() < 11) return 0;
    return std::stoi(response.substr(8, 3));
}

// The value of the first header line with that name ("" when none).
inline std::string headerOf(const std::string& message, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = message.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return message.substr(start, message.find("\r\n", start) - start);
}

}  // namespace sip_endpoint_test
