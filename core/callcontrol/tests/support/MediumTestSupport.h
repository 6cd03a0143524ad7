#pragma once

// The medium tests' own small protocol: a call that queues what its media and
// channels post and runs it when the test says (on the test's thread, which
// plays the call thread), a medium and channels whose protocol operations
// record what they were asked, a listener that keeps a trace, and retry
// timers that move with a manual clock.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/medium/TlcChannel.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "callcontrol/method/MethodContext.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "rtp/session/RtpEndpoint.h"
#include "rtp/session/RtpSession.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ManualRetryTimers.h"

namespace medium_test {

// --- retry timers on a manual clock ---------------------------------------------

using ::ManualRetryTimer;

class ManualRetryTimerFactory : public TlcRetryTimerFactory {
public:
    explicit ManualRetryTimerFactory(const ManualClock& clock) : clock_(clock) {}

    std::unique_ptr<TlcRetryTimer> create(const UniStr& name, int initialPeriodMs,
                                          std::function<void()> action) override {
        auto timer =
            std::make_unique<ManualRetryTimer>(clock_, name, initialPeriodMs, std::move(action));
        std::lock_guard<std::mutex> guard(mutex_);
        timers_.push_back(timer.get());
        return timer;
    }

    // The timers made so far, in creation order (FUP Out, RBR Out per medium).
    ManualRetryTimer* timer(size_t index) {
        std::lock_guard<std::mutex> guard(mutex_);
        return index < timers_.size() ? timers_[index] : nullptr;
    }

private:
    const ManualClock& clock_;
    std::mutex mutex_;
    std::vector<ManualRetryTimer*> timers_;
};

// --- the call ---------------------------------------------------------------------

// A call that keeps what is posted to it. The thread that constructs it plays
// the call thread; runQueued() executes the contexts there in posting order,
// gated on `alive` as the real call does.
class FakeCall : public TlcMediumOwner {
public:
    explicit FakeCall(const char* name = "TestCall") : name_(name) {}

    UniStr getName() const override { return UniStr(name_.c_str()); }
    void postCommand(MethodContext* context) override {
        std::lock_guard<std::mutex> guard(queueMutex_);
        posted_.push_back(context->id);
        queue_.emplace_back(context);
    }
    bool isCallThread() const override { return std::this_thread::get_id() == callThread_; }
    int getMaxInputBitrate() const override { return maxInput.load(); }
    int getMaxOutputBitrate() const override { return maxOutput.load(); }
    int getMediaEncryptionPolicy() const override { return policy.load(); }
    const TlcEpConfig* getEndpointConfig() const override { return &config; }
    RtpSession* openRtpSession(const char* logId) override {
        return rtpEndpoint ? rtpEndpoint->openSession(logId) : nullptr;
    }
    MillisecondClock* getClock() const override { return const_cast<ManualClock*>(&clock); }
    AIBC_Abstract* getRateControl() const override { return nullptr; }
    void mediaSessionChangeStarted() override { trace("bracket-start"); }
    void mediaSessionChangeCompleted() override { trace("bracket-end"); }
    void completeNegotiableElements(int accepted, int rejected, int retriable) override {
        trace("complete(" + std::to_string(accepted) + "," + std::to_string(rejected) + "," +
              std::to_string(retriable) + ")");
    }
    void onChannelCreated() override { nonIdleChannels.fetch_add(1); }
    void onChannelIdle() override { nonIdleChannels.fetch_sub(1); }

    // Executes everything queued (also what the execution queues); the number run.
    int runQueued() {
        int count = 0;
        for (;;) {
            std::unique_ptr<MethodContext> context;
            {
                std::lock_guard<std::mutex> guard(queueMutex_);
                if (queue_.empty()) return count;
                context = std::move(queue_.front());
                queue_.pop_front();
            }
            execute(*context);
            ++count;
        }
    }
    // The ids posted so far, in order.
    std::vector<int> posted() const {
        std::lock_guard<std::mutex> guard(queueMutex_);
        return posted_;
    }
    size_t queued() const {
        std::lock_guard<std::mutex> guard(queueMutex_);
        return queue_.size();
    }
    std::vector<std::string> traceLines() const {
        std::lock_guard<std::mutex> guard(queueMutex_);
        return trace_;
    }
    void trace(const std::string& line) {
        std::lock_guard<std::mutex> guard(queueMutex_);
        trace_.push_back(line);
    }
    void clearQueue() {
        std::lock_guard<std::mutex> guard(queueMutex_);
        queue_.clear();
        posted_.clear();
    }

    std::atomic<int> maxInput{-1};
    std::atomic<int> maxOutput{-1};
    std::atomic<int> policy{TlcMedium::POLICY_DISABLED};
    std::atomic<bool> alive{true};
    std::atomic<int> nonIdleChannels{0};
    TlcEpConfig config;
    ManualClock clock{100000};
    UniRef<RtpEndpoint> rtpEndpoint;

private:
    void execute(MethodContext& context) {
        if (context.id >= TlcChannel_Close && context.id <= TlcOutChannel_Open) {
            const bool always =
                context.id == TlcChannel_Close || context.id == TlcChannel_HandleStateChanged;
            if (always || alive.load()) TlcChannel::executeMethod(context);
        } else if (context.id >= TlcMedium_CreateChannelIn &&
                   context.id <= TlcMedium_proposeNegotiableState) {
            if (alive.load()) TlcMedium::executeMethod(context);
        }
    }

    const std::string name_;
    const std::thread::id callThread_ = std::this_thread::get_id();
    mutable std::mutex queueMutex_;
    std::deque<std::unique_ptr<MethodContext>> queue_;
    std::vector<int> posted_;
    std::vector<std::string> trace_;
};

// --- channels -----------------------------------------------------------------------

// What a test channel's protocol operations were asked, in order.
struct ChannelLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
};

class TestInChannel : public TlcInChannel {
public:
    TestInChannel(TlcMedium* medium, Capability* capability, ChannelLog& log)
        : TlcInChannel(medium, capability), log_(log) {}

    // A close takes the channel down at once, as a protocol without a far end.
    void handle_close() override {
        log_.add("in.close");
        handle_stateChanged(STATEIDLE, DISCONNECTEDLOCAL);
    }
    void handle_answer() override { log_.add("in.answer"); }
    void handle_requestFastUpdate() override { log_.add("in.fastUpdate"); }
    void handle_requestFastUpdateGOB(int first, int count) override {
        log_.add("in.gob(" + std::to_string(first) + "," + std::to_string(count) + ")");
    }
    void handle_requestFastUpdateMB(int a, int b, int c) override {
        log_.add("in.mb(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                 ")");
    }
    void handle_requestChangeBitrate(int bps) override {
        log_.add("in.bitrate(" + std::to_string(bps) + ")");
    }

private:
    ChannelLog& log_;
};

class TestOutChannel : public TlcOutChannel {
public:
    TestOutChannel(TlcMedium* medium, Capability* capability, ChannelLog& log, bool openResult,
                   bool deactivateOnClose)
        : TlcOutChannel(medium, capability),
          log_(log),
          openResult_(openResult),
          deactivateOnClose_(deactivateOnClose) {}

    // Optionally goes inactive first, as a presentation sender that stops.
    void handle_close() override {
        log_.add("out.close");
        if (deactivateOnClose_) setActive(false);
        handle_stateChanged(STATEIDLE, DISCONNECTEDLOCAL);
    }
    bool handle_open() override {
        log_.add("out.open");
        return openResult_;
    }

private:
    ChannelLog& log_;
    const bool openResult_;
    const bool deactivateOnClose_;
};

// --- the medium ------------------------------------------------------------------------

class TestMedium : public TlcMedium {
public:
    TestMedium(FakeCall* call, int type, TlcRetryTimerFactory* timers)
        : TlcMedium(call, type, timers) {}

    int getNegotiableElementsMask() const override { return elementsMask.load(); }
    Capability* getSuggestedCapabilityOut() const override {
        std::lock_guard<std::mutex> guard(suggestedMutex_);
        if (suggested_) suggested_->addRef();
        return suggested_.get();
    }
    Capability* getCurrentRxCapability() const override { return nullptr; }
    void setSuggestedCapabilityOut(const Capability* capability) override {
        std::lock_guard<std::mutex> guard(suggestedMutex_);
        suggested_ = UniRef<Capability>::adopt(capability ? capability->clone() : nullptr);
    }
    int getSecurityMask() const override { return securityMask.load(); }
    void onNegotiationApplied() override { ++negotiationsApplied; }

    ChannelLog channelLog;
    std::atomic<int> elementsMask{7};
    std::atomic<int> securityMask{3};
    std::atomic<bool> fastUpdateImplResult{true};
    std::atomic<int> bitrateImplResult{0};
    std::atomic<bool> openResult{true};
    std::atomic<bool> deactivateOnClose{false};
    std::atomic<int> fastUpdateImplCalls{0};
    std::atomic<int> bitrateImplCalls{0};
    std::atomic<int> negotiationsApplied{0};
    std::atomic<int> refusals{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> connects{0};

    void onChannelConnected(TlcChannel*) override { ++connects; }
    void onChannelDisconnected(TlcChannel*) override { ++disconnects; }
    void onChannelRefused(TlcChannel*, bool) override { ++refusals; }

protected:
    ~TestMedium() override = default;

    TlcInChannel* createInChannel(const Capability* capability) override {
        return new TestInChannel(this, const_cast<Capability*>(capability), channelLog);
    }
    TlcOutChannel* createOutChannel(const Capability* capability) override {
        return new TestOutChannel(this, const_cast<Capability*>(capability), channelLog,
                                  openResult.load(), deactivateOnClose.load());
    }
    bool requestFastUpdateImpl() override {
        ++fastUpdateImplCalls;
        return fastUpdateImplResult.load();
    }
    int requestChangeBitrateImpl(int bps) override {
        ++bitrateImplCalls;
        return bitrateImplResult.load() >= 0 ? bps : bitrateImplResult.load();
    }

private:
    mutable std::mutex suggestedMutex_;
    UniRef<Capability> suggested_;
};

// --- the listener ----------------------------------------------------------------------

// Keeps every report as a line ("dir(3)", "maxIn(47900)", ...).
class TraceListener : public TlcMediumListener {
public:
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }
    int count(const std::string& prefix) const {
        int found = 0;
        for (const std::string& line : lines()) found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return found;
    }

    void onStateChanged(int state) override { add("state(" + n(state) + ")"); }
    void onDirectionChanged(int direction) override { add("dir(" + n(direction) + ")"); }
    void onNegotiableElementsChanged(int mask) override { add("elements(" + n(mask) + ")"); }
    void onNegotiableElementRejected(int rejected, int retriable) override {
        add("rejected(" + n(rejected) + "," + n(retriable) + ")");
    }
    void onCryptoSuiteChanged(int suite, int kind, int direction) override {
        add("crypto(" + n(suite) + "," + n(kind) + "," + n(direction) + ")");
    }
    void onInputCapSetChanged(const CapSet* set) override {
        add("capSetIn(" + n(set ? set->getCount() : -1) + ")");
    }
    void onOutputCapSetChanged(const CapSet* set) override {
        add("capSetOut(" + n(set ? set->getCount() : -1) + ")");
    }
    void onOutputCapabilityChanged(const Capability* capability) override {
        add("capOut(" + n(capability ? capability->getType() : 0) + ")");
    }
    void onRtpPacket(RtpSession*, PacketRtp&, uint32_t) override { ++rtpPackets; }
    void onInputChannelCreated(TlcInChannel*) override { add("inCreated"); }
    void onOutputChannelCreated(TlcOutChannel*) override { add("outCreated"); }
    void onFastUpdateRequest() override { add("fastUpdate"); }
    void onMaxBitrateInChanged(int bps) override { add("maxIn(" + n(bps) + ")"); }
    void onMaxBitrateOutChanged(int bps) override { add("maxOut(" + n(bps) + ")"); }
    void onFecModeChanged(int mode) override { add("fecMode(" + n(mode) + ")"); }
    void onFecStart(int mode, int first, int last, int interleave) override {
        add("fecStart(" + n(mode) + "," + n(first) + "," + n(last) + "," + n(interleave) + ")");
    }
    void onFecStop() override { add("fecStop"); }
    void onReflectiveChanged(int state) override { add("reflective(" + n(state) + ")"); }

    std::atomic<int> rtpPackets{0};

private:
    static std::string n(int value) { return std::to_string(value); }
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// --- a fixture's worth of objects ---------------------------------------------------------

// A call with one medium of the given type, manual timers and a listener. The
// medium has no RTP session unless the call was given an RTP endpoint first.
struct MediumRig {
    explicit MediumRig(int type = TlcMedium::VIDEO, RtpEndpoint* endpoint = nullptr,
                       int policy = TlcMedium::POLICY_DISABLED)
        : call(UniRef<FakeCall>::adopt(new FakeCall())), timers(call->clock) {
        call->policy.store(policy);
        if (endpoint) call->rtpEndpoint = UniRef<RtpEndpoint>(endpoint);
        medium = UniRef<TestMedium>::adopt(new TestMedium(call.get(), type, &timers));
        medium->attachSession();
        medium->setListener(&listener);
    }
    ~MediumRig() {
        medium->setListener(nullptr);
        call->clearQueue();
        // Channels that are still up drop their own references on the way down.
        medium->closeOutputChannelNow();
        medium->closeInputChannelNow();
        medium->setState(TlcMedium::IDLE);
    }

    ManualRetryTimer* fastUpdateTimer() { return timers.timer(0); }
    ManualRetryTimer* bitrateTimer() { return timers.timer(1); }

    UniRef<FakeCall> call;
    ManualRetryTimerFactory timers;
    TraceListener listener;
    UniRef<TestMedium> medium;
};

// A capability of a type with a payload type, a maximum bit rate (units of
// 100 bit/s, -1 none) and RTCP flags.
inline UniRef<Capability> makeCapability(int type, int payloadType = -1, int rtcpFlags = 0,
                                         uint32_t cryptoSuites = 1) {
    UniRef<Capability> capability = UniRef<Capability>::adopt(Capability::createByType(type));
    if (payloadType >= 0) capability->setPayloadType(payloadType);
    capability->setRtcpFlags(static_cast<uint32_t>(rtcpFlags));
    capability->setCryptoSuites(cryptoSuites);
    return capability;
}

}  // namespace medium_test
