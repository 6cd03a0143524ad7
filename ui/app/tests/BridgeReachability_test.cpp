// The bridge's reachability answer follows the default route's reachability
// object: read in a network namespace of the test's own, where the default
// route comes and goes under the route notifier.

#include "ui/app/BridgeReachability.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <functional>
#include <memory>

#include "platform/systemconfiguration/NetworkReachability.h"
#include "testsupport/NetNamespace.h"
#include "ui/bridge/records/BridgeRoles.h"

namespace {

bool runUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A role of another part, to see it put back.
class OtherReachability : public bridge::NetworkReachabilityRole {
public:
    bool isNetworkReachable() const override { return false; }
};

TEST(AppBridgeReachabilityNetns, TheBridgeAnswersFromTheDefaultRoute) {
    NetNamespace ns;
    const std::string why = ns.create();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(ns.inside("link add link0 type veth peer name link1"));
    ASSERT_TRUE(ns.inside("link set link1 up"));
    ASSERT_TRUE(ns.inside("link set link0 up"));
    ASSERT_TRUE(ns.inside("addr add 10.79.0.2/24 dev link0"));
    ASSERT_EQ(ns.enter(), "");

    OtherReachability other;
    bridge::NetworkReachabilityRole* before = bridge::BridgeRoles::installReachability(&other);
    fnd::NotificationCenter center;
    auto internet = sc::NetworkReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(internet);
    internet->setNotificationCenter(&center);
    ASSERT_TRUE(internet->startNotifier());
    {
        BridgeReachability answer(*internet, center);
        // No default route yet: not reachable, from the start.
        EXPECT_EQ(&bridge::BridgeRoles::reachability(), &answer);
        EXPECT_FALSE(bridge::BridgeRoles::reachability().isNetworkReachable());

        const struct {
            const char* change;
            bool reachable;
        } steps[] = {
            {"route add default via 10.79.0.1 dev link0", true},
            // The interface goes down: its routes go with it.
            {"link set link0 down", false},
            {"link set link0 up", false},
            {"route add default dev link0", true},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.change);
            ASSERT_TRUE(ns.inside(step.change));
            EXPECT_TRUE(runUntil([&] {
                return bridge::BridgeRoles::reachability().isNetworkReachable() == step.reachable;
            }));
            EXPECT_EQ(internet->currentReachabilityStatus() != 0, step.reachable);
        }
    }
    // Gone: the role it replaced answers again.
    EXPECT_EQ(&bridge::BridgeRoles::reachability(), &other);
    bridge::BridgeRoles::installReachability(before);
    internet->stopNotifier();
    internet.reset();
    ns.leave();
}

}  // namespace
