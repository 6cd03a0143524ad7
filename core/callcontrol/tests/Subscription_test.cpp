#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "EndpointFakes.h"
#include "callcontrol/endpoint/TlcInstantMsg.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using endpoint_fakes::FakeEndpoint;
using endpoint_fakes::FakeSubscription;
using endpoint_fakes::RecordingListener;
using endpoint_fakes::Trace;

constexpr int kSubscriber = TlcSubscription::ROLE_SUBSCRIBER;
constexpr int kNotifier = TlcSubscription::ROLE_NOTIFIER;

class SubscriptionTest : public ::testing::Test {
protected:
    SubscriptionTest() { endpoint.setListener(&listener); }

    UniRef<FakeSubscription> make(int role, const char* event = "presence") {
        TlcSubscription* created = endpoint.createSubscription(
            role, UniStr("sip:me@127.0.0.1"), UniStr("sip:bob@127.0.0.1"), UniStr(event));
        return UniRef<FakeSubscription>::adopt(static_cast<FakeSubscription*>(created));
    }
    bool listed(TlcSubscription* subscription) const {
        for (const UniRef<TlcSubscription>& s : endpoint.getSubscriptions()) {
            if (s.get() == subscription) return true;
        }
        return false;
    }

    ManualClock clock;
    FakeEndpoint endpoint{clock};
    RecordingListener listener;
};

TEST_F(SubscriptionTest, NamesAndParsing) {
    EXPECT_STREQ(TlcSubscription::roleName(1), "Notifier");
    EXPECT_STREQ(TlcSubscription::roleName(2), "?");
    EXPECT_STREQ(TlcSubscription::stateName(0), "?");
    EXPECT_STREQ(TlcSubscription::stateName(4), "terminated");
    EXPECT_STREQ(TlcSubscription::reasonName(9), "noresource");
    EXPECT_STREQ(TlcSubscription::reasonName(10), "?");
    EXPECT_STREQ(TlcSubscription::presenceStatusName(3), "inuse");
    EXPECT_EQ(TlcSubscription::parseReason("GiveUp"), 8);
    EXPECT_EQ(TlcSubscription::parseState("ACTIVE"), 3);
    EXPECT_EQ(TlcSubscription::parsePresenceStatus("closed"), 4);
    EXPECT_EQ(TlcSubscription::parseRole("notifier"), 1);
    EXPECT_EQ(TlcSubscription::parseState("bogus"), 0);
}

TEST_F(SubscriptionTest, PrintsItsFieldsInFixedWidths) {
    UniRef<FakeSubscription> s = make(kSubscriber, "presence.winfo.long");
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "TlcSubscription id=%d event=presence.w type=Subscriber state=?          "
                  "reason=?               remoteAddress=\"sip:bob@127.0.0.1\"",
                  s->getId());
    EXPECT_STREQ(s->toString().c_str(), expected);
}

TEST_F(SubscriptionTest, SubscribeGoesPendingOnceAndUnsubscribeDefaultsItsReason) {
    UniRef<FakeSubscription> s = make(kSubscriber);
    EXPECT_TRUE(s->subscribe(3600));
    EXPECT_EQ(s->getState(), TlcSubscription::STATE_PENDING);
    EXPECT_FALSE(s->subscribe(60));  // pending: nothing sent
    EXPECT_EQ(endpoint.trace.count("doSubscribe"), 1);
    EXPECT_EQ(s->getRequestedDuration(), 60);

    struct Case {
        int role;
        int reason;
    };
    for (const Case c : {Case{kSubscriber, TlcSubscription::REASON_UNSUBSCRIBED},
                         Case{kNotifier, TlcSubscription::REASON_NORESOURCE}}) {
        UniRef<FakeSubscription> sub = make(c.role);
        sub->setAutoRefresh(true);
        sub->unsubscribe(0);
        EXPECT_EQ(sub->getState(), TlcSubscription::STATE_TERMINATED);
        EXPECT_EQ(sub->getReason(), c.reason);
        EXPECT_FALSE(sub->isAutoRefresh());
    }
}

TEST_F(SubscriptionTest, GrantsSubscribeThenRefresh) {
    UniRef<FakeSubscription> s = make(kSubscriber);
    s->subscribe(60);
    s->onSubStateACTIVE(60);
    EXPECT_EQ(s->getReason(), TlcSubscription::REASON_SUBSCRIBED);
    s->onSubStateACTIVE(60);
    EXPECT_EQ(s->getReason(), TlcSubscription::REASON_REFRESHED);
    clock.advance(10500);
    EXPECT_EQ(s->remainingSeconds(), 50);
    // A grant of 0 after a grant: still active, nothing granted.
    s->onSubStateACTIVE(0);
    EXPECT_EQ(s->getState(), TlcSubscription::STATE_ACTIVE);
    EXPECT_EQ(s->remainingSeconds(), 0);
    // The next check ends it (no auto-refresh) with reason timeout.
    endpoint.checkSubscriptions();
    EXPECT_EQ(s->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(s->getReason(), TlcSubscription::REASON_TIMEOUT);
    EXPECT_FALSE(listed(s.get()));

    UniRef<FakeSubscription> first = make(kSubscriber);
    first->onSubStateACTIVE(0);  // a first grant of 0 ends it
    EXPECT_EQ(first->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(first->getReason(), TlcSubscription::REASON_NONE);
    // Reports reach the listener through the endpoint.
    EXPECT_GE(listener.trace.count("onSubscriptionStateChanged 4 7"), 1);
}

TEST_F(SubscriptionTest, PeriodicCheckRefreshesEndsAndForgets) {
    struct Case {
        const char* label;
        int role;
        bool autoRefresh;
        uint32_t elapsedMs;  // after a grant of 60 s
        bool refreshed;
        bool ended;
    };
    const Case cases[] = {
        {"4 s left, auto", kSubscriber, true, 56000, true, false},
        {"5 s left, auto", kSubscriber, true, 55000, false, false},
        {"run out, auto", kSubscriber, true, 61000, true, false},
        {"run out, manual", kSubscriber, false, 60000, false, true},
        {"1 s left, manual", kSubscriber, false, 59000, false, false},
        {"notifier run out", kNotifier, false, 60000, false, true},
        {"notifier 1 s left", kNotifier, false, 59000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UniRef<FakeSubscription> s = make(c.role);
        s->setAutoRefresh(c.autoRefresh);
        s->onSubStateACTIVE(60);
        clock.advance(c.elapsedMs);
        const int subscribesBefore = endpoint.trace.count("doSubscribe");
        endpoint.checkSubscriptions();
        EXPECT_EQ(endpoint.trace.count("doSubscribe") - subscribesBefore, c.refreshed ? 1 : 0);
        EXPECT_EQ(s->getState() == TlcSubscription::STATE_TERMINATED, c.ended);
        if (c.ended) {
            EXPECT_EQ(s->getReason(), TlcSubscription::REASON_TIMEOUT);
        }
        EXPECT_EQ(listed(s.get()), !c.ended);
        s->terminate(TlcSubscription::REASON_DEACTIVATED);
        endpoint.checkSubscriptions();  // terminated ones leave the list
        EXPECT_FALSE(listed(s.get()));
    }
    // Pending and new subscriptions are left alone.
    UniRef<FakeSubscription> pending = make(kSubscriber);
    pending->subscribe(60);
    clock.advance(600000);
    endpoint.checkSubscriptions();
    EXPECT_EQ(pending->getState(), TlcSubscription::STATE_PENDING);
    EXPECT_TRUE(listed(pending.get()));
}

// Ending an expired subscription reports to the listener after the endpoint's
// mutex is released, so the listener may use the endpoint from any thread.
TEST_F(SubscriptionTest, CheckReportsOutsideTheEndpointMutex) {
    UniRef<FakeSubscription> s = make(kSubscriber);
    s->onSubStateACTIVE(1);
    clock.advance(2000);
    std::atomic<int> free{0};
    listener.onSubscriptionHook = [&](TlcSubscription*) {
        auto other = std::async(std::launch::async, [&] {
            const bool gotIn = test_wait::waitFor(
                [&] {
                    if (!endpoint.getEndpointMutex().tryLock()) return false;
                    endpoint.getEndpointMutex().unlock();
                    return true;
                },
                2000);
            if (gotIn) free.fetch_add(1);
        });
        other.wait();
    };
    endpoint.checkSubscriptions();
    EXPECT_EQ(s->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(free.load(), 1);
}

TEST_F(SubscriptionTest, DefaultListenerAnswersAPresenceNotifierOnline) {
    TlcEndpointListener* plain = nullptr;
    struct AcceptAll : TlcEndpointListener {
        bool onNewCall(TlcCall*, std::unique_ptr<TlcCallAppParams>) override { return true; }
    } acceptAll;
    plain = &acceptAll;
    endpoint.setListener(plain);
    UniRef<FakeSubscription> notifier = make(kNotifier);
    ASSERT_TRUE(notifier);
    EXPECT_EQ(notifier->getPresenceStatus(), TlcSubscription::PRESENCE_OPEN);
    EXPECT_STREQ(notifier->getPresenceNote().c_str(), "online");
    EXPECT_EQ(endpoint.trace.count("doNotify 1"), 1);
    UniRef<FakeSubscription> other = make(kNotifier, "dialog");
    EXPECT_EQ(other->getPresenceStatus(), TlcSubscription::PRESENCE_NONE);
}

TEST_F(SubscriptionTest, QueuedSubscribeAndUnsubscribeCommands) {
    TlcEpConfig config;
    endpoint.init(nullptr, config, nullptr);
    endpoint.subscribe(UniStr("sip:carol@127.0.0.1"), UniStr("presence"), 3600, true);
    endpoint.subscribe(UniStr("sip:dave@127.0.0.1"), UniStr("presence"), 0, true);  // nothing
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint.getSubscriptions().size() == 1; }));
    UniRef<TlcSubscription> s = endpoint.getSubscriptions().front();
    EXPECT_STREQ(s->getLocalUri().c_str(), "sip:carol@127.0.0.1");
    EXPECT_STREQ(s->getRemoteUri().c_str(), "sip:carol@127.0.0.1");
    EXPECT_EQ(s->getRole(), kSubscriber);
    // The endpoint's thread lists the subscription, then sets its refresh
    // flag and subscribes: wait for all three.
    EXPECT_TRUE(test_wait::waitFor([&] { return s->isAutoRefresh(); }));
    ASSERT_TRUE(
        test_wait::waitFor([&] { return s->getState() == TlcSubscription::STATE_PENDING; }));

    endpoint.unsubscribe(UniStr("sip:carol@127.0.0.1"), UniStr("Presence"), kSubscriber);
    endpoint.unsubscribe(UniStr("sip:carol@127.0.0.1"), UniStr("presence"), kNotifier);
    endpoint.unsubscribe(UniStr("sip:carol@127.0.0.1"), UniStr("presence"), kSubscriber);
    ASSERT_TRUE(
        test_wait::waitFor([&] { return s->getState() == TlcSubscription::STATE_TERMINATED; }));
    EXPECT_EQ(endpoint.trace.count("doUnsubscribe 3"), 1);
    endpoint.uninit();
}

TEST(SubscriptionInstantMsg, CopiesStatusesAndText) {
    TlcInstantMsg message;
    EXPECT_EQ(message.msgId, -1);
    EXPECT_STREQ(message.body.getContentType().c_str(), "text/plain; charset=utf-8");
    message.msgId = 7;
    message.from = "sip:a@127.0.0.1";
    message.to = "sip:b@127.0.0.1";
    message.contact = "127.0.0.1:5060";
    message.body.setContent("hi");
    EXPECT_STREQ(message.toString().c_str(),
                 "MsgID:       7\nFrom:        sip:a@127.0.0.1\nTo:          sip:b@127.0.0.1\n"
                 "Contact:     127.0.0.1:5060\nContentType: text/plain; charset=utf-8\n"
                 "ContentLen:  2\nContent:     hi\n");
    const TlcInstantMsg copy(message);
    EXPECT_EQ(copy.msgId, -1);
    EXPECT_EQ(std::string(copy.toString().c_str()).find("MsgID"), std::string::npos);
    TlcInstantMsg assigned;
    assigned = message;
    EXPECT_EQ(assigned.msgId, 7);

    const std::pair<int, const char*> statuses[] = {
        {-2, "DELIVERY_STATUS_FAILURE_TIMEOUT"},
        {-1, "DELIVERY_STATUS_FAILURE_UNDELIVERABLE"},
        {0, "DELIVERY_STATUS_SUCCESS_TO_FINAL_DST"},
        {1, "DELIVERY_STATUS_SUCCESS_TO_INTERMEDIATE_DST"},
        {2, "DELIVERY_STATUS_SUCCESS_BUT_REFUSED"},
        {3, ""},
    };
    for (const auto& [status, name] : statuses) {
        EXPECT_STREQ(TlcInstantMsg::deliveryStatusName(status), name);
        EXPECT_EQ(TlcInstantMsg::isDeliverySuccess(status), status >= 0 && status <= 2);
    }
}

}  // namespace
