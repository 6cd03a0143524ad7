#pragma once

// Fakes around the in-call controls of one CallHandler: an endpoint of a
// chosen protocol without signalling, a call of it whose posted commands are
// recorded ("65 126": the command id and its value), and a sink of the far
// end's zones.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/method/MethodContext.h"
#include "calls/controls/CallControls.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "capability/Negotiator.h"

namespace call_controls_fakes {

// Registration claims success, but nothing is created: calls, subscriptions, registration clients
// and the RTP endpoint all come back null, and starting or binding a call returns false. A test
// must build its RecordingCall itself.
class ProtocolEndpoint : public TlcEndpoint {
public:
    explicit ProtocolEndpoint(int protocol, MillisecondClock* clock)
        : TlcEndpoint(protocol, clock) {}

protected:
    bool doRegister(TlcRegClient*) override { return true; }
    bool doUnregister(TlcRegClient*) override { return true; }
    TlcRegClient* lookupRegClient(const UniStr&) override { return nullptr; }
    TlcCall* newCall(void*, TlcCall*, TlcCall*) override { return nullptr; }
    bool bindIncomingCall(TlcCall*, void*) override { return false; }
    bool doStartCall(TlcCall*, const UniStr&, const UniStr&, const UniStr&,
                     const UniStr&) override {
        return false;
    }
    TlcSubscription* newSubscription(int, const UniStr&, const UniStr&, const UniStr&) override {
        return nullptr;
    }
    int protocolInit(void*, const TlcEpConfig&) override { return 0; }
    int protocolUninit() override { return 0; }
    RtpEndpoint* createRtpEndpoint() override { return nullptr; }
    void doChangeLocalPresenceStatus(TlcRegClient*, int, const UniStr&) override {}
    void doUnregisterFromGatekeeper(TlcRegClient*, int) override {}
    void doSendPresenceNotification(const UniStr&, const UniStr&, const UniStr&) override {}
    bool doSendPublish(const UniStr&, const UniStr&, const UniBody&, TlcCall*) override {
        return false;
    }
    void executeMethod(MethodContext&) override {}
};

// A call of the endpoint given (or none) whose commands are kept, not run.
class RecordingCall : public TlcCall {
public:
    RecordingCall(TlcEndpoint* endpoint, MillisecondClock* clock)
        : TlcCall(endpoint, -1, -1, clock) {}
    // The shutdown runs here and not in the base destructor, because the overrides and the members
    // below still exist at this point. Once this body ends, virtual calls would no longer reach
    // this class.
    ~RecordingCall() override { shutdownCall(); }

    // Takes ownership of the context and deletes it on return, so the poster must not touch it
    // afterwards. The guard is declared after the owner and so goes first: the context is deleted
    // with the mutex already released.
    void postCommand(MethodContext* context) override {
        std::unique_ptr<MethodContext> owned(context);
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.push_back(std::to_string(context->id) + " " + std::to_string(context->value));
    }
    std::vector<std::string> takePosted() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> taken;
        // Swapping with an empty list hands over what was posted and clears the record in one step
        // under the lock. A second call straight after returns nothing unless something new was
        // posted.
        taken.swap(posted_);
        return taken;
    }

    UniStr getDialogId() const override { return UniStr("dialog-1"); }
    UniStr getLocalUri() const override { return UniStr("sip:me@example.com"); }
    UniStr getRemoteUri() const override { return UniStr("sip:far@example.com"); }
    UniStr getRemoteUserAgent() const override { return UniStr(); }
    UniStr getRemoteContactAddress() const override { return UniStr(); }
    // The negotiator a SIP call makes, so that media get real sets.
    Negotiator* createNegotiator(int input, int output, int rx, int tx, int flags, int formatsRx,
                                 int formatsTx) override {
        // Bit 4 is forced on whatever the caller passes: flags 3 become 7, and flags 4 stay 4. The
        // other arguments go through unchanged.
        return new Negotiator(1, Negotiator::kEndpointKindSip, input, output, rx, tx, flags | 4,
                              formatsRx, formatsTx);
    }
    // Read afresh on each call, so a test can change the limit in the middle of a call. The fields
    // are atomic because the reader may be another thread.
    int getMaxInputBitrate() const override { return maxInput.load(); }
    int getMaxOutputBitrate() const override { return maxOutput.load(); }
    void doAnswer(const UniStr&, const TlcAliasList*) override {}
    void doDrop() override {}
    void doRedirect(const UniStr&) override {}
    void doTransfer(const UniStr&, TlcCall*) override {}
    void doRing() override {}
    void sendCapabilities() override {}
    void doSendZIVORequest(const UniStr&) override {}
    void doSendUserInput(const UniStr&) override {}
    bool isMessageAllowedByPeer() const override { return true; }
    void startDirectMediaPathProcedure(MethodContext&) override {}
    // No medium is ever made through this path; code that asks for one gets null.
    TlcMedium* createMedium(int) override { return nullptr; }
    void executeMethod(MethodContext&) override {}
    void checkSDPChange() override {}

    std::atomic<int> maxInput{1024000};
    std::atomic<int> maxOutput{1024000};

private:
    std::mutex mutex_;
    std::vector<std::string> posted_;
};

// "link 0 <url>", "zone 0 id 1 on 0.1 0.2 0.3 0.4", "deleted 0 id 1".
class RecordingZoneSink : public CallZoneSink {
public:
    void onZoneLink(int line, const UniStr& url) override {
        add("link " + std::to_string(line) + " " + url.c_str());
    }
    // Coordinates are printed with two decimals, so 0.1 appears as 0.10 and 0.126 as 0.13;
    // expected lines must be written that way. Text beyond 159 characters would be cut off.
    void onZoneChanged(int line, int id, bool on, double x, double y, double w, double h) override {
        char text[160];
        std::snprintf(text, sizeof(text), "zone %d id %d %s %.2f %.2f %.2f %.2f", line, id,
                      on ? "on" : "off", x, y, w, h);
        add(text);
    }
    void onZoneDeleted(int line, int id) override {
        add("deleted " + std::to_string(line) + " id " + std::to_string(id));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> taken;
        taken.swap(lines_);
        return taken;
    }

private:
    // The one place that appends, so every kind of report shares one lock and one order.
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace call_controls_fakes
