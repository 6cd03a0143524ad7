// Fuzz target of the H.239 presentation token of one call: the input is a
// script of steps. A step either hands the handler a token-control INFO body
// the way the SIP call does (body read by the dialog, turned into an H.239
// message, given to the handler), or does what the local side may do at any
// time (request or release the token, answer a stored request, the owner
// timer firing, a reset, the signalling or the listener coming and going).
// What must hold: the token is owned exactly while the owner timer runs;
// every message sent is a known one with the parameters its kind needs (a
// response carries either acknowledge or reject, a request a symmetry-breaking
// value 1..127 or the one asked for); no response goes out without a request
// received; a stored request exists only after one came in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/event/EvEvent.h"
#include "base/event/EvEventListener.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/time/UniTimer.h"
#include "callcontrol/mediacontrol/H239Carrier.h"
#include "callcontrol/mediacontrol/H239Handler.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/mediacontrol/H239OwnerTimer.h"
#include "callcontrol/sip/TlcCallSIP.h"
#include "sip/dialog/SIPInfoPayload.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

// The owner timer without a clock: a step fires it.
class StepTimer : public H239OwnerTimer {
public:
    explicit StepTimer(EvEventListener* listener)
        : listener_(listener), event_(new UniTimerEv(this, &descriptor_)) {}
    ~StepTimer() override { event_->release(); }
    bool start() override {
        if (running_) return false;
        running_ = true;
        return true;
    }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    const void* getEventSource() const override { return this; }
    void fire() {
        if (running_) listener_->onEvent(event_);
    }

private:
    EvEventListener* listener_;
    bool running_ = false;
    UniTimerEvDesc descriptor_;
    UniTimerEv* event_;
};

class StepTimers : public H239OwnerTimerFactory {
public:
    H239OwnerTimer* createTimer(const char*, int, bool, EvEventListener* listener) override {
        last = new StepTimer(listener);
        return last;
    }
    StepTimer* last = nullptr;
};

// The call as the handler sees it: a successful send is handed back to the
// handler before it returns, as the SIP call does.
class ScriptCall : public H239Carrier {
public:
    bool sendH239Message(const H239Message& message) override {
        if (!signalling || !message.isValid()) return false;
        checkSent(message);
        handler->onMessageSent(message);
        return true;
    }
    void onPresentationTokenStatusChanged(bool) override {}
    bool notifyPresentationTokenRequest(int) override { return listener; }
    void notifyPresentationTokenResponse(bool) override {}
    void notifyPresentationTokenRelease() override {}
    void notifyPresentationTokenIndicateOwner() override {}

    void checkSent(const H239Message& message) {
        switch (message.getSubMessageId()) {
            case H239Message::PRESENTATION_TOKEN_REQUEST: {
                const int value = message.getParameter(H239Message::PARAM_SYMMETRY_BREAKING);
                FUZZ_CHECK(value == askedSymmetry || (value >= H239Handler::MIN_SYMMETRY_BREAKING &&
                                                      value <= H239Handler::MAX_SYMMETRY_BREAKING));
                break;
            }
            case H239Message::PRESENTATION_TOKEN_RESPONSE:
            case H239Message::FLOW_CONTROL_RELEASE_RESPONSE: {
                const bool ack = message.getParameter(H239Message::PARAM_ACKNOWLEDGE) == 1;
                const bool reject = message.getParameter(H239Message::PARAM_REJECT) == 1;
                FUZZ_CHECK(ack != reject);
                FUZZ_CHECK(++responsesSent <= requestsReceived);
                break;
            }
            case H239Message::PRESENTATION_TOKEN_RELEASE:
            case H239Message::PRESENTATION_TOKEN_INDICATE_OWNER:
                break;
            default:
                FUZZ_CHECK(false && "unknown message sent");
        }
        FUZZ_CHECK(message.getParameterCount() <= H239Message::MAX_PARAMETERS);
    }

    H239Handler* handler = nullptr;
    bool signalling = true;
    bool listener = true;
    int askedSymmetry = -1;
    int requestsReceived = 0;
    int responsesSent = 0;
};

// The bytes of one step's argument, or an empty piece at the end.
std::string take(const uint8_t*& at, const uint8_t* end, size_t n) {
    const size_t available = static_cast<size_t>(end - at);
    if (n > available) n = available;
    std::string piece(reinterpret_cast<const char*>(at), n);
    at += n;
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    ScriptCall call;
    StepTimers timers;
    auto handler = UniRef<H239Handler>::adopt(new H239Handler(&call, &timers));
    call.handler = handler.get();
    FUZZ_CHECK(timers.last != nullptr);
    const uint8_t* at = data;
    const uint8_t* const end = data + size;
    while (at < end) {
        const uint8_t step = *at++;
        switch (step % 8) {
            case 0:
            case 1: {
                // A received token-control body, as the SIP call dispatches it.
                const std::string text = take(at, end, at < end ? *at++ : 0);
                const SIPTokenMessage token = sip_info::parseTokenControl(
                    UniStr(text.data(), static_cast<int>(text.size())), nullptr);
                const H239Message message = TlcCallSIP::tokenMessageFromInfo(token);
                if (!message.isValid()) break;
                if (message.getSubMessageId() == H239Message::PRESENTATION_TOKEN_REQUEST)
                    ++call.requestsReceived;
                handler->onMessageReceived(message);
                break;
            }
            case 2:
                call.askedSymmetry = (step >> 3) % 2 == 0 ? -1 : static_cast<int>(step >> 4);
                handler->requestToken(call.askedSymmetry);
                break;
            case 3:
                handler->releaseToken();
                break;
            case 4: {
                const int verdicts[] = {H239Handler::VERDICT_ACCEPT, H239Handler::VERDICT_REJECT, 0,
                                        125};
                const bool stored = handler->hasStoredRequest();
                const int verdict = verdicts[(step >> 3) % 4];
                const bool sent = handler->respondToTokenRequest(verdict);
                if (sent) FUZZ_CHECK(stored);
                break;
            }
            case 5:
                timers.last->fire();
                break;
            case 6:
                handler->reset();
                FUZZ_CHECK(!handler->hasStoredRequest() && !handler->isOwned());
                break;
            case 7:
                if (step & 8) call.signalling = !call.signalling;
                if (step & 16) call.listener = !call.listener;
                if (step & 32) handler->sendRemotePresentationTokenOwnershipMessage();
                break;
        }
        FUZZ_CHECK(handler->isOwned() == handler->isOwnerTimerRunning());
        if (handler->hasStoredRequest()) FUZZ_CHECK(call.requestsReceived > 0);
    }
    return 0;
}
