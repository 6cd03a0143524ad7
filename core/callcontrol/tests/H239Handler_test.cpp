// The H.239 presentation token: the message record, the handler's exchanges
// with a fake call (symmetry breaking on crossing requests, the owner
// announcement every 30 s on a manual clock) and two handlers talking to each
// other.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time/UniTimer.h"
#include "callcontrol/mediacontrol/H239Carrier.h"
#include "callcontrol/mediacontrol/H239Handler.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/mediacontrol/H239OwnerTimer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using Msg = H239Message;

std::string str(const UniStrAbstract& text) {
    return text.c_str();
}

// ---------------------------------------------------------------------------
// Fakes

// A periodic timer that follows a ManualClock: poll() fires it for every
// period that passed, as the timer thread would.
class ManualOwnerTimer : public H239OwnerTimer {
public:
    ManualOwnerTimer(ManualClock& clock, std::string name, int periodMs, bool periodic,
                     EvEventListener* listener)
        : clock_(clock),
          name(std::move(name)),
          periodMs(periodMs),
          periodic(periodic),
          listener_(listener),
          event_(new UniTimerEv(this, &descriptor_)) {}
    ~ManualOwnerTimer() override { event_->release(); }

    bool start() override {
        if (running_) return false;
        running_ = true;
        startMs_ = clock_.nowMs();
        return true;
    }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    const void* getEventSource() const override { return this; }

    void poll() {
        while (running_ && clock_.nowMs() - startMs_ >= uint32_t(periodMs)) {
            startMs_ += uint32_t(periodMs);
            if (!periodic) running_ = false;
            listener_->onEvent(event_);
        }
    }

    ManualClock& clock_;
    const std::string name;
    const int periodMs;
    const bool periodic;

private:
    EvEventListener* listener_;
    bool running_ = false;
    uint32_t startMs_ = 0;
    UniTimerEvDesc descriptor_;
    UniTimerEv* event_;
};

class ManualTimerFactory : public H239OwnerTimerFactory {
public:
    explicit ManualTimerFactory(ManualClock& clock) : clock_(clock) {}
    H239OwnerTimer* createTimer(const char* name, int periodMs, bool periodic,
                                EvEventListener* listener) override {
        last = new ManualOwnerTimer(clock_, name, periodMs, periodic, listener);
        return last;
    }
    ManualOwnerTimer* last = nullptr;

private:
    ManualClock& clock_;
};

// The call as the handler sees it: records what goes out and what the
// listener would hear. When `peer` is set, sent messages queue for it.
class FakeCall : public H239Carrier {
public:
    bool sendH239Message(const H239Message& message) override {
        if (!supported || !message.isValid()) return false;
        sent.push_back(message);
        if (outbox != nullptr) outbox->push_back(message);
        handler->onMessageSent(message);
        return true;
    }
    void onPresentationTokenStatusChanged(bool owned) override { statuses.push_back(owned); }
    bool notifyPresentationTokenRequest(int symmetryBreaking) override {
        if (!hasListener) return false;
        requests.push_back(symmetryBreaking);
        return true;
    }
    void notifyPresentationTokenResponse(bool accepted) override { responses.push_back(accepted); }
    void notifyPresentationTokenRelease() override { ++releases; }
    void notifyPresentationTokenIndicateOwner() override { ++indications; }

    int countSent(int subMessage) const {
        int n = 0;
        for (const H239Message& m : sent) n += m.getSubMessageId() == subMessage;
        return n;
    }

    H239Handler* handler = nullptr;
    bool supported = true;
    bool hasListener = true;
    std::deque<H239Message>* outbox = nullptr;
    std::vector<H239Message> sent;
    std::vector<bool> statuses;
    std::vector<int> requests;
    std::vector<bool> responses;
    int releases = 0;
    int indications = 0;
};

// A handler on a fake call with a manual owner timer.
struct Side {
    Side() : timers(clock), handler(new H239Handler(&call, &timers)) { call.handler = handler; }
    ~Side() { handler->release(); }
    ManualOwnerTimer& timer() { return *timers.last; }

    ManualClock clock;
    ManualTimerFactory timers;
    FakeCall call;
    H239Handler* handler;
};

Msg request(int symmetryBreaking, int terminalLabel = 5, int channelId = 239) {
    Msg m(Msg::PRESENTATION_TOKEN_REQUEST);
    m.setParameter(Msg::PARAM_TERMINAL_LABEL, terminalLabel);
    m.setParameter(Msg::PARAM_CHANNEL_ID, channelId);
    if (symmetryBreaking >= 0) m.setParameter(Msg::PARAM_SYMMETRY_BREAKING, symmetryBreaking);
    return m;
}

Msg response(int verdictParameter) {
    Msg m(Msg::PRESENTATION_TOKEN_RESPONSE);
    if (verdictParameter > 0) m.setParameter(verdictParameter, 1);
    m.setParameter(Msg::PARAM_TERMINAL_LABEL, 0);
    m.setParameter(Msg::PARAM_CHANNEL_ID, 239);
    return m;
}

// ---------------------------------------------------------------------------
// H239Message

TEST(H239Message, ParametersKeepInsertionOrderAndSetMovesToTheEnd) {
    Msg m(Msg::PRESENTATION_TOKEN_REQUEST);
    EXPECT_TRUE(m.setParameter(Msg::PARAM_TERMINAL_LABEL, 0));
    EXPECT_TRUE(m.setParameter(Msg::PARAM_CHANNEL_ID, 239));
    EXPECT_TRUE(m.setParameter(Msg::PARAM_SYMMETRY_BREAKING, 57));
    EXPECT_EQ(str(m.toString()),
              "presentationTokenRequest(3) { terminalLabel(44)=0 channelId(42)=239 "
              "symmetryBreaking(43)=57 }");
    EXPECT_TRUE(m.setParameter(Msg::PARAM_TERMINAL_LABEL, 9));  // replaced, now last
    EXPECT_EQ(m.getParameterIdAt(0), Msg::PARAM_CHANNEL_ID);
    EXPECT_EQ(m.getParameterIdAt(2), Msg::PARAM_TERMINAL_LABEL);
    EXPECT_EQ(m.getParameterValueAt(2), 9);
    EXPECT_EQ(m.getParameterCount(), 3);
    EXPECT_EQ(m.getParameterIdAt(3), -1);
    EXPECT_EQ(m.getParameterValueAt(-1), -1);
    EXPECT_TRUE(m.removeParameter(Msg::PARAM_CHANNEL_ID));
    EXPECT_FALSE(m.removeParameter(Msg::PARAM_CHANNEL_ID));
    EXPECT_EQ(m.getParameter(Msg::PARAM_CHANNEL_ID), -1);
    EXPECT_EQ(m.getParameterIndex(Msg::PARAM_TERMINAL_LABEL), 1);
    EXPECT_EQ(str(Msg().toString()), "[INVALID]");
}

TEST(H239Message, AFullListTakesNoMoreButAReplacementFits) {
    Msg m(Msg::FLOW_CONTROL_RELEASE_REQUEST);
    for (int i = 0; i < Msg::MAX_PARAMETERS; ++i) EXPECT_TRUE(m.setParameter(1000 + i, i));
    EXPECT_FALSE(m.setParameter(5000, 1));
    EXPECT_EQ(m.getParameterCount(), Msg::MAX_PARAMETERS);
    EXPECT_EQ(m.getParameter(5000), -1);
    EXPECT_TRUE(m.setParameter(1000, 77));  // removal first leaves room
    EXPECT_EQ(m.getParameterIdAt(Msg::MAX_PARAMETERS - 1), 1000);
    EXPECT_EQ(m.getParameter(1000), 77);
}

TEST(H239Message, NamesAndKinds) {
    struct Case {
        int id;
        const char* name;
        const char* kind;
    };
    const Case cases[] = {
        {1, "flowControlReleaseRequest", "REQ"},
        {2, "flowControlReleaseResponse", "RES"},
        {3, "presentationTokenRequest", "REQ"},
        {4, "presentationTokenResponse", "RES"},
        {5, "presentationTokenRelease", "CMD"},
        {6, "presentationTokenIndicateOwner", "IND"},
        {0, "?", "?"},
        {7, "?", "?"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Msg::subMessageName(c.id), c.name) << c.id;
        EXPECT_STREQ(Msg::kindName(Msg::subMessageKind(c.id)), c.kind) << c.id;
    }
    const std::pair<int, const char*> parameters[] = {
        {0, "reserved"},       {41, "bitRate"},      {42, "channelId"}, {43, "symmetryBreaking"},
        {44, "terminalLabel"}, {126, "acknowledge"}, {127, "reject"},   {45, "?"}};
    for (const auto& [id, name] : parameters) EXPECT_STREQ(Msg::parameterName(id), name) << id;
    EXPECT_STREQ(Msg::kindName(4), "?");
}

// ---------------------------------------------------------------------------
// H239Handler against a fake call

TEST(H239Handler, RemoteRequestWaitsForTheListenersAnswer) {
    Side side;
    LogCapture log("H239", UniLogger::LEVEL_INFO);
    side.handler->onMessageReceived(request(33, 7, 239));
    EXPECT_TRUE(side.call.sent.empty());  // nothing until the user answers
    ASSERT_EQ(side.call.requests, std::vector<int>{33});
    EXPECT_TRUE(side.handler->hasStoredRequest());
    EXPECT_TRUE(log.has("IN: presentationTokenRequest(3) { terminalLabel(44)=7"));

    EXPECT_FALSE(side.handler->respondToTokenRequest(100));  // no such verdict
    EXPECT_TRUE(side.handler->respondToTokenRequest(H239Handler::VERDICT_ACCEPT));
    ASSERT_EQ(side.call.sent.size(), 1u);
    EXPECT_EQ(str(side.call.sent[0].toString()),
              "presentationTokenResponse(4) { acknowledge(126)=1 terminalLabel(44)=7 "
              "channelId(42)=239 }");
    EXPECT_FALSE(side.handler->isOwned());
    EXPECT_EQ(side.call.statuses, std::vector<bool>{false});
    EXPECT_FALSE(side.handler->hasStoredRequest());
    EXPECT_FALSE(side.handler->respondToTokenRequest(H239Handler::VERDICT_ACCEPT));  // answered
    EXPECT_EQ(side.call.sent.size(), 1u);
}

TEST(H239Handler, RejectKeepsOwnershipAndCopiesAbsentFieldsAsMinusOne) {
    Side side;
    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));
    ASSERT_TRUE(side.handler->isOwned());
    side.call.sent.clear();
    Msg bare(Msg::PRESENTATION_TOKEN_REQUEST);  // no parameters at all
    side.handler->onMessageReceived(bare);
    EXPECT_EQ(side.call.requests, std::vector<int>{-1});
    EXPECT_TRUE(side.handler->respondToTokenRequest(H239Handler::VERDICT_REJECT));
    ASSERT_EQ(side.call.sent.size(), 1u);
    EXPECT_EQ(str(side.call.sent[0].toString()),
              "presentationTokenResponse(4) { reject(127)=1 terminalLabel(44)=-1 "
              "channelId(42)=-1 }");
    EXPECT_TRUE(side.handler->isOwned());
    EXPECT_TRUE(side.timer().isRunning());
}

TEST(H239Handler, WithoutListenerTheTokenIsGrantedAtOnce) {
    Side side;
    side.call.hasListener = false;
    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));  // we own it
    ASSERT_TRUE(side.handler->isOwned());
    side.handler->onMessageReceived(request(12));
    ASSERT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_RESPONSE), 1);
    EXPECT_TRUE(side.call.sent.back().hasParameter(Msg::PARAM_ACKNOWLEDGE));
    EXPECT_FALSE(side.handler->isOwned());
    EXPECT_FALSE(side.timer().isRunning());
    EXPECT_FALSE(side.handler->hasStoredRequest());
}

// Our request is outstanding when the remote's arrives: the larger value wins,
// equal values make us ask again and leave the remote's request unanswered.
TEST(H239Handler, CrossingRequestsBreakSymmetry) {
    struct Case {
        int local;
        int remote;
        int verdict;  // parameter of our response, 0 for none
        bool askedAgain;
    };
    const Case cases[] = {
        {40, 90, Msg::PARAM_ACKNOWLEDGE, false},
        {90, 40, Msg::PARAM_REJECT, false},
        {57, 57, 0, true},
        {1, 127, Msg::PARAM_ACKNOWLEDGE, false},
        {127, 1, Msg::PARAM_REJECT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.local) + " vs " + std::to_string(c.remote));
        Side side;
        ASSERT_TRUE(side.handler->requestToken(c.local));
        EXPECT_EQ(side.handler->getPendingSymmetryBreaking(), c.local);
        side.call.sent.clear();
        side.handler->onMessageReceived(request(c.remote));
        EXPECT_TRUE(side.call.requests.empty());  // the user is not asked
        if (c.verdict != 0) {
            ASSERT_EQ(side.call.sent.size(), 1u);
            EXPECT_EQ(side.call.sent[0].getSubMessageId(), Msg::PRESENTATION_TOKEN_RESPONSE);
            EXPECT_TRUE(side.call.sent[0].hasParameter(c.verdict));
        }
        if (c.askedAgain) {
            ASSERT_EQ(side.call.sent.size(), 1u);
            EXPECT_EQ(side.call.sent[0].getSubMessageId(), Msg::PRESENTATION_TOKEN_REQUEST);
            const int fresh = side.call.sent[0].getParameter(Msg::PARAM_SYMMETRY_BREAKING);
            EXPECT_GE(fresh, 1);
            EXPECT_LE(fresh, 127);
            EXPECT_EQ(side.handler->getPendingSymmetryBreaking(), fresh);
        }
        // Granting to the remote gives up our claim; rejecting keeps it.
        EXPECT_EQ(side.handler->getPendingSymmetryBreaking() == H239Handler::NO_REQUEST,
                  c.verdict == Msg::PARAM_ACKNOWLEDGE);
        EXPECT_FALSE(side.handler->isOwned());
    }
}

TEST(H239Handler, RandomSymmetryBreakingStaysWithin1To127) {
    Side side;
    int low = 1000;
    int high = -1;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(side.handler->requestToken(-1));
        const int value = side.call.sent.back().getParameter(Msg::PARAM_SYMMETRY_BREAKING);
        low = std::min(low, value);
        high = std::max(high, value);
    }
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 127);
    EXPECT_EQ(str(side.call.sent.back().toString())
                  .rfind("presentationTokenRequest(3) { terminalLabel(44)=0 channelId(42)=239 "
                         "symmetryBreaking(43)=",
                         0),
              0u);
}

TEST(H239Handler, ResponsesSetOwnershipAndTheTimer) {
    struct Case {
        const char* name;
        int parameter;  // of the response; 0 for neither flag
        bool owned;
    };
    const Case cases[] = {{"acknowledge", Msg::PARAM_ACKNOWLEDGE, true},
                          {"reject", Msg::PARAM_REJECT, false},
                          {"neither", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side side;
        ASSERT_TRUE(side.handler->requestToken(20));
        side.call.sent.clear();
        side.handler->onMessageReceived(response(c.parameter));
        EXPECT_EQ(side.call.responses, std::vector<bool>{c.owned});
        EXPECT_EQ(side.handler->isOwned(), c.owned);
        EXPECT_EQ(side.handler->getPendingSymmetryBreaking(), H239Handler::NO_REQUEST);
        EXPECT_EQ(side.call.statuses, std::vector<bool>{c.owned});
        EXPECT_EQ(side.timer().isRunning(), c.owned);
        EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), c.owned ? 1 : 0);
    }
}

TEST(H239Handler, OwnerIsAnnouncedOnAcquisitionThenEvery30Seconds) {
    Side side;
    EXPECT_EQ(side.timer().name, "H.239 indicateOwner");
    EXPECT_EQ(side.timer().periodMs, 30000);
    EXPECT_TRUE(side.timer().periodic);
    EXPECT_FALSE(side.timer().isRunning());  // created stopped

    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 1);
    EXPECT_EQ(str(side.call.sent.back().toString()),
              "presentationTokenIndicateOwner(6) { terminalLabel(44)=0 channelId(42)=239 }");

    side.clock.advance(29999);
    side.timer().poll();
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 1);
    side.clock.advance(1);
    side.timer().poll();
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 2);

    // A second acknowledge while owner: no extra announcement, same schedule.
    side.clock.advance(10000);
    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 2);
    side.clock.advance(20000);
    side.timer().poll();
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 3);

    ASSERT_TRUE(side.handler->releaseToken());
    EXPECT_FALSE(side.handler->isOwned());
    EXPECT_FALSE(side.timer().isRunning());
    side.clock.advance(90000);
    side.timer().poll();
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 3);
}

TEST(H239Handler, TimerEventsFromOtherSourcesOrWhileNotOwnedSendNothing) {
    Side side;
    UniTimerEvDesc descriptor;
    int other = 0;
    UniTimerEv* foreign = new UniTimerEv(&other, &descriptor);
    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));
    side.call.sent.clear();
    side.handler->onEvent(foreign);
    side.handler->onEvent(nullptr);
    EXPECT_TRUE(side.call.sent.empty());
    foreign->release();

    side.handler->reset();
    side.timer().start();  // running, but the token is not held
    side.clock.advance(30000);
    side.timer().poll();
    EXPECT_TRUE(side.call.sent.empty());
}

TEST(H239Handler, ReleasingWhileNotOwnedStillSendsAndWarns) {
    Side side;
    LogCapture log("H239", UniLogger::LEVEL_INFO);
    ASSERT_TRUE(side.handler->releaseToken());
    EXPECT_EQ(str(side.call.sent.back().toString()),
              "presentationTokenRelease(5) { terminalLabel(44)=0 channelId(42)=239 }");
    EXPECT_EQ(log.count("Releasing presentation token even if not owned.", UniLogger::LEVEL_WARN),
              1);
    EXPECT_TRUE(log.has("OUT: presentationTokenRelease(5)"));
    EXPECT_EQ(side.call.statuses, std::vector<bool>{false});
}

TEST(H239Handler, FailedSendsLeaveTheStateAlone) {
    Side side;
    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));
    ASSERT_TRUE(side.handler->isOwned());
    side.call.supported = false;
    EXPECT_FALSE(side.handler->releaseToken());
    EXPECT_TRUE(side.handler->isOwned());
    EXPECT_TRUE(side.timer().isRunning());

    Side fresh;
    fresh.call.supported = false;
    EXPECT_FALSE(fresh.handler->requestToken(30));
    EXPECT_EQ(fresh.handler->getPendingSymmetryBreaking(), H239Handler::NO_REQUEST);
    // A stored request survives a response that could not go out.
    fresh.call.supported = true;
    fresh.handler->onMessageReceived(request(3));
    fresh.call.supported = false;
    EXPECT_FALSE(fresh.handler->respondToTokenRequest(H239Handler::VERDICT_REJECT));
    EXPECT_TRUE(fresh.handler->hasStoredRequest());
}

TEST(H239Handler, FlowControlReleaseIsAlwaysGranted) {
    for (int channel : {-1, 42}) {
        Side side;
        Msg m(Msg::FLOW_CONTROL_RELEASE_REQUEST);
        if (channel >= 0) m.setParameter(Msg::PARAM_CHANNEL_ID, channel);
        m.setParameter(Msg::PARAM_BIT_RATE, 1000);
        side.handler->onMessageReceived(m);
        ASSERT_EQ(side.call.sent.size(), 1u);
        EXPECT_EQ(str(side.call.sent[0].toString()),
                  "flowControlReleaseResponse(2) { acknowledge(126)=1 channelId(42)=" +
                      std::to_string(channel) + " }");
    }
}

TEST(H239Handler, OtherMessagesReachTheListenerOrAreLogged) {
    Side side;
    LogCapture log("H239", UniLogger::LEVEL_WARN);
    side.handler->onMessageReceived(Msg(Msg::PRESENTATION_TOKEN_RELEASE));
    side.handler->onMessageReceived(Msg(Msg::PRESENTATION_TOKEN_INDICATE_OWNER));
    side.handler->onMessageReceived(Msg(Msg::FLOW_CONTROL_RELEASE_RESPONSE));
    side.handler->onMessageReceived(Msg(9));
    EXPECT_EQ(side.call.releases, 1);
    EXPECT_EQ(side.call.indications, 1);
    EXPECT_TRUE(side.call.sent.empty());
    EXPECT_EQ(log.count("Received unknown/unsupported H.239 message: ?(9) { }"), 1);
}

TEST(H239Handler, OwnershipMessageOnlyWhenNotOwnedAndTimerStopped) {
    Side side;
    side.handler->sendRemotePresentationTokenOwnershipMessage();
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 1);
    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));  // owned: +1 at acquisition
    side.handler->sendRemotePresentationTokenOwnershipMessage();
    EXPECT_EQ(side.call.countSent(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 2);
}

TEST(H239Handler, ResetDropsEverything) {
    Side side;
    side.handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));
    side.handler->onMessageReceived(request(8));
    ASSERT_TRUE(side.handler->hasStoredRequest());
    side.handler->reset();
    EXPECT_FALSE(side.handler->isOwned());
    EXPECT_FALSE(side.timer().isRunning());
    EXPECT_FALSE(side.handler->hasStoredRequest());
    EXPECT_EQ(side.call.statuses.back(), false);
    EXPECT_FALSE(side.handler->respondToTokenRequest(H239Handler::VERDICT_ACCEPT));
}

TEST(H239Handler, DefaultTimerRunsOnTheProcessTimerManager) {
    FakeCall call;
    H239Handler* handler = new H239Handler(&call);
    call.handler = handler;
    EXPECT_FALSE(handler->isOwnerTimerRunning());
    handler->onMessageReceived(response(Msg::PARAM_ACKNOWLEDGE));
    EXPECT_TRUE(handler->isOwnerTimerRunning());
    handler->release();  // stops the timer before the handler goes
}

// ---------------------------------------------------------------------------
// Two handlers joined: what one sends the other receives.

struct Pair {
    Pair() {
        a.call.outbox = &toB;
        b.call.outbox = &toA;
    }
    // Delivers queued messages until both directions are quiet.
    void deliver() {
        for (int round = 0; round < 20 && (!toA.empty() || !toB.empty()); ++round) {
            while (!toB.empty()) {
                const Msg m = toB.front();
                toB.pop_front();
                b.handler->onMessageReceived(m);
            }
            while (!toA.empty()) {
                const Msg m = toA.front();
                toA.pop_front();
                a.handler->onMessageReceived(m);
            }
        }
    }
    Side a;
    Side b;
    std::deque<Msg> toA;
    std::deque<Msg> toB;
};

TEST(H239HandlerPair, TokenMovesFromOneSideToTheOther) {
    Pair p;
    p.b.call.hasListener = false;  // grants at once
    ASSERT_TRUE(p.a.handler->requestToken(-1));
    p.deliver();
    EXPECT_TRUE(p.a.handler->isOwned());
    EXPECT_FALSE(p.b.handler->isOwned());
    EXPECT_EQ(p.b.call.indications, 1);

    // B's user asks for it now; A's user grants it.
    p.b.call.hasListener = true;
    ASSERT_TRUE(p.b.handler->requestToken(-1));
    p.deliver();
    ASSERT_EQ(p.a.call.requests.size(), 1u);
    ASSERT_TRUE(p.a.handler->respondToTokenRequest(H239Handler::VERDICT_ACCEPT));
    p.deliver();
    EXPECT_FALSE(p.a.handler->isOwned());
    EXPECT_FALSE(p.a.timer().isRunning());
    EXPECT_TRUE(p.b.handler->isOwned());
    EXPECT_EQ(p.a.call.indications, 1);

    ASSERT_TRUE(p.b.handler->releaseToken());
    p.deliver();
    EXPECT_FALSE(p.b.handler->isOwned());
    EXPECT_EQ(p.a.call.releases, 1);
}

// Both users press "present" at once: exactly one side ends up owner.
TEST(H239HandlerPair, CrossingRequestsEndWithOneOwner) {
    for (int round = 0; round < 200; ++round) {
        Pair p;
        ASSERT_TRUE(p.a.handler->requestToken(-1));
        ASSERT_TRUE(p.b.handler->requestToken(-1));
        p.deliver();
        EXPECT_NE(p.a.handler->isOwned(), p.b.handler->isOwned()) << "round " << round;
        EXPECT_EQ(p.a.handler->getPendingSymmetryBreaking(), H239Handler::NO_REQUEST);
        EXPECT_EQ(p.b.handler->getPendingSymmetryBreaking(), H239Handler::NO_REQUEST);
    }
}

// The owner announcement comes from the timer thread while the call thread
// takes and gives the token: the handler's flags are read there without a lock
// (run under ThreadSanitizer by scripts/tsan.sh).
TEST(H239HandlerThreads, OwnerAnnouncementRacesWithTheCallThread) {
    class LockedCall : public H239Carrier {
    public:
        bool sendH239Message(const H239Message& message) override {
            {
                std::lock_guard<std::mutex> guard(mutex);
                ++sent[message.getSubMessageId()];
            }
            handler->onMessageSent(message);
            return true;
        }
        void onPresentationTokenStatusChanged(bool) override {}
        bool notifyPresentationTokenRequest(int) override { return false; }
        void notifyPresentationTokenResponse(bool) override {}
        void notifyPresentationTokenRelease() override {}
        void notifyPresentationTokenIndicateOwner() override {}
        int count(int subMessage) {
            std::lock_guard<std::mutex> guard(mutex);
            return sent[subMessage];
        }

        H239Handler* handler = nullptr;
        std::mutex mutex;
        int sent[8] = {};
    } call;
    ManualClock clock;
    ManualTimerFactory timers(clock);
    H239Handler* handler = new H239Handler(&call, &timers);
    call.handler = handler;
    UniTimerEvDesc descriptor;
    UniTimerEv* tick = new UniTimerEv(timers.last, &descriptor);

    std::atomic<bool> stop{false};
    std::thread timerThread([&] {
        while (!stop.load()) handler->onEvent(tick);
    });
    for (int i = 0; i < 2000; ++i) {
        handler->onMessageReceived(
            response(i % 3 == 2 ? Msg::PARAM_REJECT : Msg::PARAM_ACKNOWLEDGE));
        if (i % 5 == 0) handler->releaseToken();
    }
    stop.store(true);
    timerThread.join();
    tick->release();
    EXPECT_GT(call.count(Msg::PRESENTATION_TOKEN_INDICATE_OWNER), 0);
    handler->release();
}

}  // namespace
