#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "services/host/ConnectionSettings.h"

class CarrierCertificate;
class HttpAction;
class HttpRequestRunner;
class UniLogger;
class UniThread;

// One node of a carrier cluster asked for its description ("describeNode") on
// a thread of its own ("ClusterNodeProbe"), timing the request and reading
// the node's registered users and system id.
//
// States: Initialized (0) -> Ready (100, a valid URL) or FailInvalidUrl
// (400); Ready -> Running (101) when the thread runs; Running -> Completed
// (200), FailHttpResponse (401) or InvalidSystemID (402). The selecting
// thread polls the state, the elapsed time and the users while the probe's
// thread writes them: they are atomics, and the texts the thread writes sit
// under the probe's mutex. The aborted flag is set from outside when the
// selection stops waiting for the probe.
//
// Lifetime: owned by the ClusterProbe; deleting it waits until its thread's
// request has ended (at most the request's time-out).
class ClusterNodeProbe : public Runnable {
public:
    static constexpr int STATE_INITIALIZED = 0;
    static constexpr int STATE_READY = 100;
    static constexpr int STATE_RUNNING = 101;
    static constexpr int STATE_COMPLETED = 200;
    static constexpr int STATE_FAIL_INVALID_URL = 400;
    static constexpr int STATE_FAIL_HTTP_RESPONSE = 401;
    static constexpr int STATE_INVALID_SYSTEM_ID = 402;
    static constexpr int STATE_ABORTED = 403;
    // Below this a probe still waits for its answer.
    static constexpr int STATE_PENDING_LIMIT = 102;

    static constexpr int NET_UNKNOWN = 0;
    static constexpr int NET_WAN = 100;
    static constexpr int NET_LAN = 101;

    static constexpr int REQUEST_TIMEOUT_MS = 1500;
    static constexpr const char* DESCRIBE_NODE_PATH =
        "/TaveshCarrierServer/useragentapi?api=describeNode";

    static const char* stateName(int state);
    static const char* netTypeName(int netType);
    // "WAN" 100, "LAN" 101 (any letter case), anything else 0.
    static int netTypeOf(const UniStrAbstract& text);

    // peerName: the name the node's certificate must carry (the cluster's
    // server name).
    ClusterNodeProbe(int id, const UniStr& address, const UniStr& systemId, int netType,
                     const UniStr& peerName, const CarrierCertificate& certificate,
                     const HttpTunnel& proxy, HttpRequestRunner& runner);
    ~ClusterNodeProbe() override;
    ClusterNodeProbe(const ClusterNodeProbe&) = delete;
    ClusterNodeProbe& operator=(const ClusterNodeProbe&) = delete;

    // Starts the thread of a Ready probe; false otherwise.
    bool start();
    void run() override;

    // Another system id that the cluster description gave for this address
    // (ignored when empty or only spaces).
    void addExpectedSystemId(const UniStr& systemId);

    int getId() const { return id_; }
    int getState() const { return state_.load(); }
    bool isAborted() const { return aborted_.load(); }
    void setAborted() { aborted_.store(true); }
    int getRegisteredUsers() const { return registeredUsers_.load(); }
    unsigned getElapsed() const { return elapsedMs_.load(); }
    const UniStr& getAddress() const { return address_; }
    int getNetType() const { return netType_; }
    UniStr getSystemId() const;
    // "Probe ID [%d] - Expected SysIDs [...] - SysID [...] - IP [...] - type
    // [...] - state [...]".
    UniStr describe() const;
    // Never started, or its thread has finished: it can be deleted without
    // waiting.
    bool isReclaimable() const;

private:
    void finish(int state);

    const int id_;
    const UniStr address_;
    const int netType_;
    UniLogger* logger_;
    HttpRequestRunner& runner_;
    ConnectionSettings proxy_;
    std::unique_ptr<HttpAction> request_;
    UniThread* thread_ = nullptr;

    std::atomic<int> state_{STATE_INITIALIZED};
    std::atomic<bool> aborted_{false};
    std::atomic<int> registeredUsers_{-1};
    std::atomic<unsigned> elapsedMs_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};

    mutable std::mutex textMutex_;
    UniStr systemId_;
    UniStrList expectedSystemIds_;
};
