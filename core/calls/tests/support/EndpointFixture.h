#pragma once

// One of our endpoints as the calls layer runs it, for tests on loopback: a
// fake core (call events and registration reports as lines of a trace, core
// events, credentials requests answered by the test's policy), the lines
// manager and the endpoint handler with a configuration on 127.0.0.1.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/container/UniBody.h"
#include "base/object/UniRef.h"
#include "calls/endpoint/EndpointHandlerSIP.h"
#include "calls/host/EndpointCore.h"
#include "calls/line/LinesManager.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "net/socket/DSocketAddr.h"
#include "testbed/FreePorts.h"

namespace endpoint_fixture {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::Trace;

// The core as the endpoint handler sees it: "reg <event> <detail> <protocol>
// '<text>'", "postCoreEvent <kind>" and "credentials <realm> <user hint>".
class FakeEndpointCore : public EndpointCore {
public:
    FakeEndpointCore(Trace& trace, FakeCallCore& calls, int lines)
        : trace_(trace), calls_(calls), lines_(lines) {}

    void onChangeRegStatus(int event, int detail, int protocolCode, const DSocketAddr*,
                           const UniStr& verbose) override {
        trace_.add("reg " + std::to_string(event) + " " + std::to_string(detail) + " " +
                   std::to_string(protocolCode) + " '" + verbose.c_str() + "'");
    }
    void postCoreEvent(int kind, const UniStr&) override {
        trace_.add("postCoreEvent " + std::to_string(kind));
    }
    void requestCredentials(CredentialsRequester* handler, const UniStr& realm, const UniStr& user,
                            const UniStr&) override {
        trace_.add(std::string("credentials ") + realm.c_str() + " " + user.c_str());
        if (answer) answer(handler);
    }
    bool onPublishReceived(const UniStr& eventType, const UniStr& contentType, const UniBody& body,
                           TlcCall* call) override {
        trace_.add(std::string("publish ") + eventType.c_str() + " " + contentType.c_str() + " '" +
                   body.getContent().c_str() + "'" + (call != nullptr ? " in a call" : ""));
        return takePublications.load();
    }
    CfgParams getCfgParams() const override { return calls_.getCfgParams(); }
    bool isPellamorMode() const override { return calls_.isPellamorMode(); }
    bool isCarrierServerMode() const override { return carrierServer.load(); }
    int getNumLines() const override { return lines_; }
    UniStr getVersion() const override { return UniStr("1.0.0"); }
    std::vector<PresenceContact> getPresenceContacts() const override {
        std::lock_guard<std::mutex> guard(contactsMutex_);
        return contacts_;
    }
    void setAllContactsPresenceUnknown() override {
        {
            std::lock_guard<std::mutex> guard(contactsMutex_);
            for (PresenceContact& contact : contacts_)
                contact.presenceState = PresenceRefresh::STATE_UNKNOWN;
        }
        // Counted, not traced: the tests read the registration reports
        // as the whole trace.
        presenceUnknownCalls.fetch_add(1);
    }
    void setContacts(std::vector<PresenceContact> list) {
        std::lock_guard<std::mutex> guard(contactsMutex_);
        contacts_ = std::move(list);
    }

    // Runs on the asking thread; empty: nobody answers.
    std::function<void(CredentialsRequester*)> answer;
    std::atomic<bool> carrierServer{false};
    // The answer to a publication.
    std::atomic<bool> takePublications{true};
    std::atomic<int> presenceUnknownCalls{0};

private:
    mutable std::mutex contactsMutex_;
    std::vector<PresenceContact> contacts_;  // under contactsMutex_
    Trace& trace_;
    FakeCallCore& calls_;
    const int lines_;
};

// Counts the lines of a trace that begin with prefix.
inline int countPrefix(const Trace& trace, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : trace.lines())
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

inline bool waitForPrefix(const Trace& trace, const std::string& prefix, int timeoutMs = 10000) {
    return test_wait::waitFor([&] { return countPrefix(trace, prefix) > 0; }, timeoutMs);
}

inline std::string joined(const Trace& trace) {
    std::string text;
    for (const std::string& line : trace.lines()) text += line + "\n";
    return text;
}

// One endpoint: its name is the SIP alias; signalling on 127.0.0.1 at a
// free port over UDP, no registrar until the test says otherwise. Calls is
// the fake core its calls report to (a FakeCallCore or one made from it).
template <class Calls>
struct BasicEndpointSide {
    // credentialsClock: the handler's credentials time-outs (null: monotonic).
    explicit BasicEndpointSide(const std::string& name, int lineCount = 2,
                               MillisecondClock* credentialsClock = nullptr)
        : calls(trace),
          core(trace, calls, lineCount),
          lines(&calls, lineCount),
          handler(UniRef<EndpointHandlerSIP>::adopt(
              new EndpointHandlerSIP(&core, &lines, credentialsClock))) {
        port = loopback_test::freeLoopbackPort();
        const int rtp = loopback_test::freeLoopbackPorts(16);
        calls.cfg.IPlocal = "127.0.0.1";
        calls.cfg.SIP_localport = UniStr(std::to_string(port).c_str());
        calls.cfg.RTPportLow = UniStr(std::to_string(rtp).c_str());
        calls.cfg.RTPportHigh = UniStr(std::to_string(rtp + 15).c_str());
        calls.cfg.SIP_alias = UniStr(name.c_str());
        calls.cfg.SIP_useTCP = false;
        calls.cfg.SIP_useTLS = false;
    }
    ~BasicEndpointSide() { handler->uninit(); }
    BasicEndpointSide(const BasicEndpointSide&) = delete;
    BasicEndpointSide& operator=(const BasicEndpointSide&) = delete;

    // The primary call handler of the line, or null.
    UniRef<CallHandler> callHandler(int line = 0) {
        const UniRef<LineController> controller = lines.getLineController(line);
        return controller ? controller->getCallHandler() : UniRef<CallHandler>();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    Trace trace;
    Calls calls;
    FakeEndpointCore core;
    LinesManager lines;
    UniRef<EndpointHandlerSIP> handler;
    int port = 0;
};

using EndpointSide = BasicEndpointSide<FakeCallCore>;

}  // namespace endpoint_fixture
