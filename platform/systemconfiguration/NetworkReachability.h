#pragma once

#include <netinet/in.h>

#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/systemconfiguration/RouteQuery.h"

class QSocketNotifier;

namespace sc {

// Whether a host, an address, the Internet in general (the default route) or
// the link-local network can be reached now, and a notification whenever
// that changes.
//
// The flags come from the kernel's routing: a look-up of the route the
// destination takes (for the Internet: the main table's default route) and
// of that route's interface. Reachable when the interface is up, direct as
// well when the route is on-link (no gateway); a connection is never
// required, so the on-demand and intervention bits stay clear. A host name
// is resolved at each reading (its first address).
//
// The notifier is an rtnetlink socket in the link, route and address groups,
// read on the main loop: after each batch of messages the flags are read
// again, and when they changed "kNetworkReachabilityChangedNotification" is
// posted with this object as its sender.
//
// Main thread only.
class NetworkReachability {
public:
    static constexpr const char* CHANGED_NOTIFICATION = "kNetworkReachabilityChangedNotification";
    enum NetworkStatus { NOT_REACHABLE = 0, REACHABLE = 1 };

    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    // Each answers null when no reference can be made (an empty name, an
    // address that is not IPv4).
    static std::unique_ptr<NetworkReachability> reachabilityWithHostName(const QString& hostName);
    static std::unique_ptr<NetworkReachability> reachabilityWithAddress(const sockaddr_in& address);
    static std::unique_ptr<NetworkReachability> reachabilityForInternetConnection();
    static std::unique_ptr<NetworkReachability> reachabilityForLocalWiFi();

    // The centre the change notification goes to (the default one unless set).
    void setNotificationCenter(fnd::NotificationCenter* center) { center_ = center; }

    bool startNotifier();
    void stopNotifier();
    bool notifierRunning() const { return notifier_ != nullptr; }

    // The current flags; none when they cannot be read.
    std::optional<uint32_t> flags() const;
    int currentReachabilityStatus() const;
    bool connectionRequired() const;
    bool isLocalWiFi() const { return localWiFiRef_; }

    static int networkStatusForFlags(uint32_t flags);
    static int localWiFiStatusForFlags(uint32_t flags);

    // A batch of messages from the notifier's socket: parsed, and when it
    // held a change the flags are read again and a change posted. The read
    // handler's one entry, which tests may call with bytes of their own.
    void handleChangeMessages(const uint8_t* data, size_t length);

    // Batches read and notifications posted since the notifier started.
    int batchesRead() const { return batches_; }
    int notificationsPosted() const { return posted_; }

private:
    struct Reference {
        QString hostName;                                    // a name, resolved at each reading
        std::optional<RouteQuery::Destination> destination;  // or an address
    };
    explicit NetworkReachability(Reference reference);
    std::optional<RouteQuery::Destination> destination() const;
    void readSocket();

    Reference reference_;
    bool localWiFiRef_ = false;
    fnd::NotificationCenter* center_ = nullptr;
    int socket_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::optional<uint32_t> lastFlags_;
    int batches_ = 0;
    int posted_ = 0;
};

}  // namespace sc
