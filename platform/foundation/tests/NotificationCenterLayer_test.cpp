#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FoundationTestApp.h"

using fnd::Notification;
using fnd::NotificationCenter;
using fnd::NotificationObservations;

namespace {

struct Recorder {
    std::vector<std::string> calls;
    NotificationCenter::Handler as(const std::string& who) {
        return [this, who](const Notification& n) {
            calls.push_back(who + ":" + n.name.toStdString() + ":" +
                            n.userInfo.value("k").toString().toStdString());
        };
    }
};

}  // namespace

// Observers by name and optional object; the post is synchronous, in the
// order the observers were added, with the user info.
TEST(NotificationCenterLayer, ByNameAndObject) {
    NotificationCenter center;
    Recorder record;
    int a = 0, b = 0;
    int owner1 = 0, owner2 = 0, owner3 = 0, owner4 = 0;
    center.addObserver(&owner1, "Changed", nullptr, record.as("any"));
    center.addObserver(&owner2, "Changed", &a, record.as("onA"));
    center.addObserver(&owner3, "Other", nullptr, record.as("other"));
    center.addObserver(&owner4, QString(), &b, record.as("allOfB"));

    center.post("Changed", &a, {{"k", "1"}});
    EXPECT_EQ(record.calls, (std::vector<std::string>{"any:Changed:1", "onA:Changed:1"}));
    record.calls.clear();
    center.post("Changed", &b, {{"k", "2"}});
    EXPECT_EQ(record.calls, (std::vector<std::string>{"any:Changed:2", "allOfB:Changed:2"}));
    record.calls.clear();
    center.post("Changed");
    EXPECT_EQ(record.calls, (std::vector<std::string>{"any:Changed:"}));

    center.removeObserver(&owner1);
    center.removeObserver(&owner2, "Changed", &b);  // another object: stays
    record.calls.clear();
    center.post("Changed", &a);
    EXPECT_EQ(record.calls, (std::vector<std::string>{"onA:Changed:"}));
}

// An observer removed by an earlier one during a post is not called by it;
// one added during a post is called from the next post on.
TEST(NotificationCenterLayer, RemovalAndAdditionDuringAPost) {
    NotificationCenter center;
    Recorder record;
    int first = 0, second = 0, third = 0, late = 0;
    center.addObserver(&first, "N", nullptr, [&](const Notification&) {
        record.calls.push_back("first");
        center.removeObserver(&second);
        center.removeObserver(&first);
        center.addObserver(&late, "N", nullptr, record.as("late"));
    });
    center.addObserver(&second, "N", nullptr, record.as("second"));
    center.addObserver(&third, "N", nullptr, record.as("third"));
    center.post("N");
    EXPECT_EQ(record.calls, (std::vector<std::string>{"first", "third:N:"}));
    record.calls.clear();
    center.post("N");
    EXPECT_EQ(record.calls, (std::vector<std::string>{"third:N:", "late:N:"}));
    EXPECT_EQ(center.observerCount(), 2u);
}

// A post from another thread is delivered on the main thread; an owner
// destroyed before it arrives is not called (AddressSanitizer would see a
// call into the freed owner).
TEST(NotificationCenterLayer, QueuedPostSkipsAnOwnerThatWent) {
    struct Owner {
        explicit Owner(std::vector<std::string>& calls) : calls(calls) {
            observations.observe("FromCore", nullptr, [this](const Notification& n) {
                this->calls.push_back(n.name.toStdString());
            });
        }
        std::vector<std::string>& calls;
        NotificationObservations observations;
    };
    std::vector<std::string> calls;
    auto gone = std::make_unique<Owner>(calls);
    std::thread([] { NotificationCenter::defaultCenter().post("FromCore"); }).join();
    EXPECT_TRUE(calls.empty());
    gone.reset();
    foundation_test::drainEvents();
    EXPECT_TRUE(calls.empty());

    Owner stays(calls);
    bool onMain = false;
    NotificationObservations probe;
    probe.observe("FromCore", nullptr,
                  [&](const Notification&) { onMain = fnd::MainQueue::isMainThread(); });
    std::thread([] { NotificationCenter::defaultCenter().post("FromCore"); }).join();
    ASSERT_TRUE(foundation_test::runEventsUntil([&] { return calls.size() == 1; }));
    EXPECT_TRUE(onMain);
}
