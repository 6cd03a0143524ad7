// Fuzz target of the telephone-event receiver: the input is a script of
// received RTP packets (a length byte, then the packet) and expiries of the
// receive timer. Each packet goes to one handler as bytes and to a twin as
// the RTP session delivers it (header decoded on arrival, padding count read
// from the plain packet), so the two entry points are held to one answer.
// What must hold: nothing reads outside a packet; every answer is 0 or -1;
// the twins answer alike, report the same tones and agree on whether an
// event is being received; a reported tone is one character of
// "0123456789*#ABCD!" and out of band; the receive timer's expiry ends an
// event.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpHeader.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

// A retry timer without a clock: a step runs its action.
class StepRetryTimer : public TlcRetryTimer {
public:
    StepRetryTimer(const UniStr& name, int period, std::function<void()> action)
        : name_(name), period_(period), action_(std::move(action)) {}
    bool start(int periodMs) override {
        if (running_) return false;
        running_ = true;
        period_ = periodMs;
        return true;
    }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    int getPeriod() const override { return period_; }
    const UniStr& getName() const override { return name_; }
    void expire() {
        if (!running_) return;
        running_ = false;
        action_();
    }

private:
    UniStr name_;
    int period_;
    std::function<void()> action_;
    bool running_ = false;
};

class StepRetryTimers : public TlcRetryTimerFactory {
public:
    std::unique_ptr<TlcRetryTimer> create(const UniStr& name, int period,
                                          std::function<void()> action) override {
        auto timer = std::make_unique<StepRetryTimer>(name, period, std::move(action));
        made.push_back(timer.get());
        return timer;
    }
    // The receive timer (the handler makes the send timer first).
    StepRetryTimer* receive() const { return made.size() > 1 ? made[1] : nullptr; }
    std::vector<StepRetryTimer*> made;
};

class ToneRecorder : public RFC2833Listener {
public:
    void onUserInput(const char* text, int mode) override {
        FUZZ_CHECK(mode == MODE_OUT_OF_BAND);
        FUZZ_CHECK(text != nullptr && std::strlen(text) == 1 &&
                   std::strchr("0123456789*#ABCD!", text[0]) != nullptr);
        tones += text;
    }
    std::string tones;
};

struct Receiver {
    StepRetryTimers timers;
    ToneRecorder tones;
    UniRef<RFC2833Handler> handler;
    Receiver()
        : handler(UniRef<RFC2833Handler>::adopt(new RFC2833Handler(&tones, nullptr, &timers))) {}
};

// The packet as the session hands it to the medium: refused when its header
// does not decode, else a view with the header decoded on arrival.
int deliverAsSession(RFC2833Handler& handler, std::vector<uint8_t>& packet) {
    RtpHeader header;
    const int length = static_cast<int>(packet.size());
    if (header.decode(packet.data(), length) < 0 || header.version != 2) return -1;
    PacketRtp rtp(packet.data(), length, length, header);
    return handler.onRtpPacket(rtp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    Receiver bytes;
    Receiver session;
    const uint8_t* at = data;
    const uint8_t* const end = data + size;
    while (at < end) {
        const uint8_t step = *at++;
        if (step == 0xFF) {
            // 150 ms without a packet.
            for (Receiver* r : {&bytes, &session}) {
                if (r->timers.receive() != nullptr) r->timers.receive()->expire();
                FUZZ_CHECK(!r->handler->isReceiving());
            }
            continue;
        }
        const size_t length = std::min<size_t>(step, static_cast<size_t>(end - at));
        // Exact-size copies: a read past the packet is a read past its buffer.
        std::vector<uint8_t> packet(at, at + length);
        at += length;
        const int direct =
            bytes.handler->onRtpPacket(packet.data(), static_cast<unsigned>(packet.size()));
        std::vector<uint8_t> copy(packet);
        const int delivered = deliverAsSession(*session.handler, copy);
        FUZZ_CHECK(direct == 0 || direct == -1);
        FUZZ_CHECK(direct == delivered);
        FUZZ_CHECK(bytes.tones.tones == session.tones.tones);
        FUZZ_CHECK(bytes.handler->isReceiving() == session.handler->isReceiving());
    }
    return 0;
}
