#pragma once

#include <atomic>

#include "platform/foundation/NotificationCenter.h"
#include "ui/bridge/records/BridgeRoles.h"

namespace sc {
class NetworkReachability;
}

// The bridge's answer to "is the internet connection reachable", from the
// default route's reachability object: its status (other than 0: reachable)
// read when this is made and again at each change the object posts, kept in
// an atomic for the delivery thread that asks. Installed as the bridge's
// reachability role while it lives; the role it replaced comes back after.
//
// Threads: made, notified and destroyed on the main thread (the reachability
// object's); isNetworkReachable from any thread.
class BridgeReachability : public bridge::NetworkReachabilityRole {
public:
    explicit BridgeReachability(
        sc::NetworkReachability& reachability,
        fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter());
    ~BridgeReachability() override;
    BridgeReachability(const BridgeReachability&) = delete;
    BridgeReachability& operator=(const BridgeReachability&) = delete;

    bool isNetworkReachable() const override { return reachable_.load(std::memory_order_acquire); }

private:
    void refresh();

    sc::NetworkReachability& reachability_;
    std::atomic<bool> reachable_{false};
    fnd::NotificationObservations observations_;
    bridge::NetworkReachabilityRole* previous_ = nullptr;
};
