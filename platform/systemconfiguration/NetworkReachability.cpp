/*
 * Answers whether a stored destination can be reached and posts a notification when the answer
 * changes. Status queries and the notifier all go through flags(), which gets an address from
 * destination() and asks RouteQuery anew each time. Once startNotifier has bound the socket, its
 * readiness drives readSocket, which hands each batch to handleChangeMessages. The messages serve
 * only as a trigger: the flags are read afresh and compared with lastFlags_, never taken from the
 * messages.
 */
#include "platform/systemconfiguration/NetworkReachability.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <cstring>
#include <vector>

#include "platform/foundation/UiLog.h"

namespace sc {

namespace {

constexpr size_t kReadBuffer = 65536;
// In host byte order, so it needs htonl before it goes into a sockaddr_in.
constexpr in_addr_t kLinkLocalNetwork = 0xA9FE0000;  // 169.254.0.0

// The four bytes stay in network order as they are copied; the port plays no part.
RouteQuery::Destination destinationOf(const sockaddr_in& address) {
    RouteQuery::Destination destination;
    destination.family = AF_INET;
    destination.address.resize(4);
    std::memcpy(destination.address.data(), &address.sin_addr.s_addr, 4);
    return destination;
}

}  // namespace

NetworkReachability::NetworkReachability(Reference reference) : reference_(std::move(reference)) {}

NetworkReachability::~NetworkReachability() {
    stopNotifier();
}

// Nothing is resolved here, so a name that does not exist still yields an object, and its readings
// give 0.
std::unique_ptr<NetworkReachability> NetworkReachability::reachabilityWithHostName(
    const QString& hostName) {
    if (hostName.isEmpty()) return nullptr;
    Reference reference;
    reference.hostName = hostName;
    return std::unique_ptr<NetworkReachability>(new NetworkReachability(std::move(reference)));
}

std::unique_ptr<NetworkReachability> NetworkReachability::reachabilityWithAddress(
    const sockaddr_in& address) {
    if (address.sin_family != AF_INET) return nullptr;
    Reference reference;
    reference.destination = destinationOf(address);
    return std::unique_ptr<NetworkReachability>(new NetworkReachability(std::move(reference)));
}

std::unique_ptr<NetworkReachability> NetworkReachability::reachabilityForInternetConnection() {
    sockaddr_in zero{};
    // Without the family, reachabilityWithAddress would refuse the address and return null.
    zero.sin_family = AF_INET;
    return reachabilityWithAddress(zero);
}

std::unique_ptr<NetworkReachability> NetworkReachability::reachabilityForLocalWiFi() {
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    linkLocal.sin_addr.s_addr = htonl(kLinkLocalNetwork);
    auto reachability = reachabilityWithAddress(linkLocal);
    // The mark changes how the flags are judged, not how they are read: currentReachabilityStatus
    // then asks for a direct route.
    if (reachability) reachability->localWiFiRef_ = true;
    return reachability;
}

// An address reference is returned as stored; a name is looked up on each call, so the result can
// differ between readings.
std::optional<RouteQuery::Destination> NetworkReachability::destination() const {
    if (reference_.destination) return reference_.destination;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const QByteArray name = reference_.hostName.toUtf8();
    if (getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    RouteQuery::Destination destination;
    destination.family = found->ai_family;
    if (found->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        destination.address.resize(4);
        std::memcpy(destination.address.data(), &v4->sin_addr, 4);
    } else if (found->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        destination.address.resize(16);
        std::memcpy(destination.address.data(), &v6->sin6_addr, 16);
    }
    // The address bytes have been copied out by now; found and what it points to must not be used
    // after this.
    freeaddrinfo(found);
    // Still empty when the first result is neither IPv4 nor IPv6.
    if (destination.address.empty()) return std::nullopt;
    return destination;
}

// None means the flags could not be read, while 0 is a valid reading of "not reachable";
// handleChangeMessages treats the two as different.
std::optional<uint32_t> NetworkReachability::flags() const {
    const auto target = destination();
    // A name that does not resolve cannot be reached, which is a reading.
    if (!target) return reference_.hostName.isEmpty() ? std::nullopt : std::optional<uint32_t>(0);
    std::string error;
    const auto flags = RouteQuery::flagsFor(*target, &error);
    if (!flags) fnd::UiLog::log("flags", QString::fromStdString("unreadable: " + error));
    return flags;
}

// A required connection counts as reachable only if it can come up by itself: 0x2 is reachable,
// 0x6 is not, 0xE (on traffic) is, and 0x1E is not, since intervention is needed.
int NetworkReachability::networkStatusForFlags(uint32_t flags) {
    if ((flags & kReachable) == 0) return NOT_REACHABLE;
    if ((flags & kConnectionRequired) == 0) return REACHABLE;
    if ((flags & (kConnectionOnTraffic | kConnectionOnDemand)) != 0 &&
        (flags & kInterventionRequired) == 0)
        return REACHABLE;
    return NOT_REACHABLE;
}

// Being reachable through a gateway is not enough here: 0x20002 passes, 0x2 alone does not.
int NetworkReachability::localWiFiStatusForFlags(uint32_t flags) {
    return (flags & kReachable) != 0 && (flags & kIsDirect) != 0 ? REACHABLE : NOT_REACHABLE;
}

int NetworkReachability::currentReachabilityStatus() const {
    const auto current = flags();
    if (!current) return NOT_REACHABLE;
    return localWiFiRef_ ? localWiFiStatusForFlags(*current) : networkStatusForFlags(*current);
}

// Unreadable flags give false, the same answer as no connection required.
bool NetworkReachability::connectionRequired() const {
    const auto current = flags();
    return current && (*current & kConnectionRequired) != 0;
}

bool NetworkReachability::startNotifier() {
    if (notifier_) return true;
    // Non-blocking because readSocket calls recv until nothing is left; a blocking socket would
    // hang the main loop on the last call.
    socket_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket_ < 0) {
        fnd::UiLog::log("startNotifier",
                        QStringLiteral("no rtnetlink socket: %1").arg(strerror(errno)));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR |
                      RTMGRP_IPV6_IFADDR;
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fnd::UiLog::log("startNotifier",
                        QStringLiteral("rtnetlink groups refused: %1").arg(strerror(errno)));
        close(socket_);
        socket_ = -1;
        return false;
    }
    // Read after bind, so that a change during this reading is already queued on the socket and
    // leads to another one.
    lastFlags_ = flags();
    batches_ = 0;
    posted_ = 0;
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    // The lambda holds a bare this; the connection ends with the notifier, which this object owns
    // and its destructor resets.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readSocket(); });
    return true;
}

void NetworkReachability::stopNotifier() {
    // The notifier goes before the descriptor it watches is closed. A second call, or one without
    // a start, finds nothing to do.
    notifier_.reset();
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}

void NetworkReachability::readSocket() {
    std::vector<uint8_t> buffer(kReadBuffer);
    for (;;) {
        const ssize_t got = recv(socket_, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // ENOBUFS: the kernel dropped messages; reading the flags again
            // catches up with whatever they said.
            if (errno == ENOBUFS) {
                fnd::UiLog::log("readSocket",
                                QStringLiteral("change messages lost; reading again"));
                // Null data skips the parsing and forces a new reading of the flags.
                handleChangeMessages(nullptr, 0);
                continue;
            }
            return;  // EAGAIN: drained
        }
        if (got == 0) return;
        handleChangeMessages(buffer.data(), size_t(got));
    }
}

void NetworkReachability::handleChangeMessages(const uint8_t* data, size_t length) {
    // Lost and malformed batches are counted too.
    ++batches_;
    if (data != nullptr) {
        const auto batch = RouteMessages::parseChanges(data, length);
        if (!batch.error.empty())
            fnd::UiLog::log("handleChangeMessages",
                            QString::fromStdString("bad change message: " + batch.error));
        // A malformed batch still leads to a reading if a valid change came before the fault.
        if (!batch.any()) return;
    }
    const auto now = flags();
    if (now == lastFlags_) return;
    // Stored before posting, so an observer that leads back into this method compares with the new
    // reading and does not post it again.
    lastFlags_ = now;
    ++posted_;
    fnd::NotificationCenter& center =
        center_ != nullptr ? *center_ : fnd::NotificationCenter::defaultCenter();
    center.post(QString::fromLatin1(CHANGED_NOTIFICATION), this);
}

}  // namespace sc
