/*
 * Holds one atomic flag that the bridge reads and the main thread writes. Construction reads the
 * status, subscribes to changes and installs the role last, so a role the bridge can reach has
 * already been filled in.
 */
#include "ui/app/BridgeReachability.h"

#include <QtCore/QString>

#include "platform/systemconfiguration/NetworkReachability.h"

BridgeReachability::BridgeReachability(sc::NetworkReachability& reachability,
                                       fnd::NotificationCenter& center)
    : reachability_(reachability), observations_(center) {
    refresh();
    observations_.observe(QString::fromLatin1(sc::NetworkReachability::CHANGED_NOTIFICATION),
                          &reachability_, [this](const fnd::Notification&) { refresh(); });
    previous_ = bridge::BridgeRoles::installReachability(this);
}

BridgeReachability::~BridgeReachability() {
    // Only our own slot is given back: a role installed after us stays.
    bridge::NetworkReachabilityRole* current = bridge::BridgeRoles::installReachability(previous_);
    // Getting something other than this back means a later role was in place, so it is put back
    // over previous_.
    if (current != this) bridge::BridgeRoles::installReachability(current);
}

void BridgeReachability::refresh() {
    reachable_.store(
        reachability_.currentReachabilityStatus() != sc::NetworkReachability::NOT_REACHABLE,
        std::memory_order_release);
}
