// Reachability: the status rules over flag sets, the parser over crafted
// kernel messages (whole, cut short and lying about their lengths), the
// kernel's own answers for loopback, and a network namespace of its own
// whose links and routes change under a running notifier.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <cstring>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/systemconfiguration/NetworkReachability.h"
#include "platform/systemconfiguration/RouteMessages.h"
#include "testsupport/NetNamespace.h"

namespace {

using sc::NetworkReachability;
using sc::RouteMessages;

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { application_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "reachability_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplication);

TEST(ReachabilityStatus, FlagRulesForTheInternetAndTheLocalLink) {
    const struct {
        uint32_t flags;
        int internet;
        int localLink;
    } rows[] = {
        {0, 0, 0},
        {sc::kReachable, 1, 0},
        {sc::kReachable | sc::kConnectionRequired, 0, 0},
        {sc::kReachable | sc::kConnectionRequired | sc::kConnectionOnDemand, 1, 0},
        {sc::kReachable | sc::kConnectionRequired | sc::kConnectionOnTraffic, 1, 0},
        {sc::kReachable | sc::kConnectionRequired | sc::kConnectionOnDemand |
             sc::kInterventionRequired,
         0, 0},
        {sc::kReachable | sc::kIsDirect, 1, 1},
        {sc::kIsDirect, 0, 0},
        {sc::kConnectionOnDemand, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        EXPECT_EQ(NetworkReachability::networkStatusForFlags(row.flags), row.internet);
        EXPECT_EQ(NetworkReachability::localWiFiStatusForFlags(row.flags), row.localLink);
    }
}

// Messages as the kernel lays them out.
struct Builder {
    std::vector<uint8_t> bytes;
    size_t start = 0;
    void begin(uint16_t type, uint16_t flags = 0, uint32_t sequence = 1) {
        start = bytes.size();
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        header.nlmsg_seq = sequence;
        append(&header, sizeof header);
    }
    void append(const void* data, size_t length) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
        while (bytes.size() % 4 != 0) bytes.push_back(0);
    }
    void attribute(uint16_t type, const void* data, size_t length) {
        rtattr header{};
        header.rta_len = static_cast<uint16_t>(RTA_LENGTH(length));
        header.rta_type = type;
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&header),
                     reinterpret_cast<uint8_t*>(&header) + sizeof header);
        append(data, length);
    }
    void end() {
        const auto length = static_cast<uint32_t>(bytes.size() - start);
        std::memcpy(bytes.data() + start, &length, 4);
    }
    void route(uint8_t type, int oif, bool gateway, uint8_t dstLength = 32, uint32_t priority = 0,
               uint16_t flags = 0) {
        begin(RTM_NEWROUTE, flags);
        rtmsg body{};
        body.rtm_family = AF_INET;
        body.rtm_dst_len = dstLength;
        body.rtm_table = RT_TABLE_MAIN;
        body.rtm_type = type;
        append(&body, sizeof body);
        const uint32_t index = static_cast<uint32_t>(oif);
        attribute(RTA_OIF, &index, 4);
        if (gateway) {
            const uint32_t via = htonl(0x0A000001);
            attribute(RTA_GATEWAY, &via, 4);
        }
        if (priority != 0) attribute(RTA_PRIORITY, &priority, 4);
        end();
    }
    void error(int code) {
        begin(NLMSG_ERROR);
        nlmsgerr body{};
        body.error = code;
        append(&body, sizeof body);
        end();
    }
    void done() {
        begin(NLMSG_DONE, NLM_F_MULTI);
        const int zero = 0;
        append(&zero, 4);
        end();
    }
};

sc::LinkInfo linkOf(int index, uint32_t flags) {
    sc::LinkInfo link;
    link.index = index;
    link.flags = flags;
    return link;
}

TEST(ReachabilityParser, LookUpRepliesGiveFlagsOrAReason) {
    const auto up = linkOf(3, IFF_UP | IFF_RUNNING);
    const auto down = linkOf(3, 0);
    struct Row {
        const char* name;
        Builder reply;
        sc::LinkInfo link;
        bool ok;
        bool hasRoute;
        uint32_t flags;
    };
    std::vector<Row> rows;
    {
        Row row{"through a gateway", {}, up, true, true, sc::kReachable};
        row.reply.route(RTN_UNICAST, 3, true);
        rows.push_back(row);
    }
    {
        Row row{"on-link", {}, up, true, true, sc::kReachable | sc::kIsDirect};
        row.reply.route(RTN_UNICAST, 3, false);
        rows.push_back(row);
    }
    {
        Row row{"own address", {}, up, true, true, sc::kReachable | sc::kIsDirect};
        row.reply.route(RTN_LOCAL, 3, false);
        rows.push_back(row);
    }
    {
        Row row{"interface down", {}, down, true, true, 0};
        row.reply.route(RTN_UNICAST, 3, false);
        rows.push_back(row);
    }
    {
        Row row{"another interface's state", {}, linkOf(4, IFF_UP), true, true, 0};
        row.reply.route(RTN_UNICAST, 3, false);
        rows.push_back(row);
    }
    {
        Row row{"unreachable route", {}, up, true, true, 0};
        row.reply.route(RTN_UNREACHABLE, 3, false);
        rows.push_back(row);
    }
    {
        Row row{"network unreachable", {}, up, true, false, 0};
        row.reply.error(-ENETUNREACH);
        rows.push_back(row);
    }
    {
        Row row{"other error", {}, up, false, false, 0};
        row.reply.error(-EPERM);
        rows.push_back(row);
    }
    {
        Row row{"empty", {}, up, false, false, 0};
        rows.push_back(row);
    }
    {
        Row row{"length past the buffer", {}, up, false, false, 0};
        row.reply.route(RTN_UNICAST, 3, false);
        row.reply.bytes.resize(row.reply.bytes.size() - 4);
        rows.push_back(row);
    }
    {
        Row row{"attribute past its message", {}, up, false, false, 0};
        row.reply.route(RTN_UNICAST, 3, false);
        // The RTA_OIF attribute claims more than the message holds.
        const uint16_t huge = 200;
        std::memcpy(row.reply.bytes.data() + 16 + 12, &huge, 2);
        rows.push_back(row);
    }
    {
        // Two messages; the first's attribute claims bytes of the second.
        Row row{"attribute into the next message", {}, up, false, false, 0};
        row.reply.route(RTN_UNICAST, 3, false);
        const size_t first = row.reply.bytes.size();
        row.reply.route(RTN_UNICAST, 4, false);
        const uint16_t reaching = static_cast<uint16_t>(first - 16 - 12 + 8);
        std::memcpy(row.reply.bytes.data() + 16 + 12, &reaching, 2);
        rows.push_back(row);
    }
    {
        Row row{"header shorter than a route's", {}, up, false, false, 0};
        row.reply.begin(RTM_NEWROUTE);
        const uint32_t word = 0;
        row.reply.append(&word, 4);
        row.reply.end();
        rows.push_back(row);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An exact-size copy, so that the address sanitizer sees a read past it.
        std::vector<uint8_t> exact(row.reply.bytes);
        const auto reply = RouteMessages::parseLookupReply(exact.data(), exact.size());
        EXPECT_EQ(reply.ok(), row.ok) << reply.error;
        EXPECT_EQ(reply.route.has_value(), row.hasRoute);
        if (reply.route) {
            EXPECT_EQ(RouteMessages::flagsFor(*reply.route, row.link), row.flags);
        }
    }
}

TEST(ReachabilityParser, TheDefaultRouteOfADumpIsTheCheapestUnicastOne) {
    Builder dump;
    dump.route(RTN_UNICAST, 5, false, 24, 0, NLM_F_MULTI);     // not a default route
    dump.route(RTN_UNICAST, 6, true, 0, 600, NLM_F_MULTI);     // default, dearer
    dump.route(RTN_UNICAST, 7, true, 0, 100, NLM_F_MULTI);     // default, cheapest
    dump.route(RTN_UNREACHABLE, 8, false, 0, 1, NLM_F_MULTI);  // not unicast
    dump.done();
    const auto reply = RouteMessages::parseDefaultRoute(dump.bytes.data(), dump.bytes.size());
    ASSERT_TRUE(reply.ok()) << reply.error;
    ASSERT_TRUE(reply.route);
    EXPECT_EQ(reply.route->outputInterface, 7);
    EXPECT_TRUE(reply.route->hasGateway);

    Builder none;
    none.route(RTN_UNICAST, 5, false, 24, 0, NLM_F_MULTI);
    none.done();
    const auto empty = RouteMessages::parseDefaultRoute(none.bytes.data(), none.bytes.size());
    EXPECT_TRUE(empty.ok());
    EXPECT_FALSE(empty.route);
}

TEST(ReachabilityParser, ChangeBatchesCountTheirMessagesAndStopAtAFault) {
    Builder batch;
    batch.route(RTN_UNICAST, 3, false);
    batch.begin(RTM_NEWADDR);
    ifaddrmsg address{};
    address.ifa_family = AF_INET;
    address.ifa_prefixlen = 24;
    address.ifa_index = 3;
    batch.append(&address, sizeof address);
    const uint32_t ip = htonl(0x0A4F0002);
    batch.attribute(IFA_LOCAL, &ip, 4);
    batch.end();
    batch.begin(RTM_NEWLINK);
    ifinfomsg link{};
    link.ifi_index = 3;
    link.ifi_flags = IFF_UP;
    batch.append(&link, sizeof link);
    batch.end();
    const auto whole = RouteMessages::parseChanges(batch.bytes.data(), batch.bytes.size());
    EXPECT_EQ(whole.routes, 1);
    EXPECT_EQ(whole.addresses, 1);
    EXPECT_EQ(whole.links, 1);
    EXPECT_TRUE(whole.error.empty()) << whole.error;

    // Cut inside the last message: the ones before it still count.
    std::vector<uint8_t> cut(batch.bytes.begin(), batch.bytes.end() - 8);
    const auto partial = RouteMessages::parseChanges(cut.data(), cut.size());
    EXPECT_EQ(partial.routes, 1);
    EXPECT_EQ(partial.addresses, 1);
    EXPECT_EQ(partial.links, 0);
    EXPECT_FALSE(partial.error.empty());
}

TEST(ReachabilityParser, MalformedChangeBatchesPostNothing) {
    auto reachability = NetworkReachability::reachabilityForInternetConnection();
    fnd::NotificationCenter center;
    reachability->setNotificationCenter(&center);
    int posts = 0;
    center.addObserver(&posts, NetworkReachability::CHANGED_NOTIFICATION, nullptr,
                       [&](const fnd::Notification&) { ++posts; });
    const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0x7f, 0x18, 0x00, 0x00, 0x00, 1, 2};
    reachability->handleChangeMessages(garbage.data(), garbage.size());
    Builder other;  // a message of a group not followed
    other.begin(RTM_NEWNEIGH);
    const uint32_t word = 0;
    other.append(&word, 4);
    other.end();
    reachability->handleChangeMessages(other.bytes.data(), other.bytes.size());
    EXPECT_EQ(reachability->batchesRead(), 2);
    EXPECT_EQ(posts, 0);
    center.removeObserver(&posts);
}

TEST(ReachabilityKernel, LoopbackIsReachableAndDirect) {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto byAddress = NetworkReachability::reachabilityWithAddress(loopback);
    ASSERT_TRUE(byAddress);
    EXPECT_EQ(byAddress->flags(), std::optional<uint32_t>(sc::kReachable | sc::kIsDirect));
    EXPECT_EQ(byAddress->currentReachabilityStatus(), NetworkReachability::REACHABLE);
    EXPECT_FALSE(byAddress->connectionRequired());

    auto byName = NetworkReachability::reachabilityWithHostName("localhost");
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->currentReachabilityStatus(), NetworkReachability::REACHABLE);
    // A name that does not resolve is a reading of "not reachable".
    auto nowhere = NetworkReachability::reachabilityWithHostName("nowhere.invalid");
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->flags(), std::optional<uint32_t>(0));

    EXPECT_FALSE(NetworkReachability::reachabilityWithHostName(""));
    sockaddr_in notIpv4{};
    notIpv4.sin_family = AF_INET6;
    EXPECT_FALSE(NetworkReachability::reachabilityWithAddress(notIpv4));
    EXPECT_TRUE(NetworkReachability::reachabilityForLocalWiFi()->isLocalWiFi());
    EXPECT_FALSE(NetworkReachability::reachabilityForInternetConnection()->isLocalWiFi());
}

bool runUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(ReachabilityNamespace, RouteAndLinkChangesReachTheNotifier) {
    NetNamespace ns;
    const std::string why = ns.create();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(ns.inside("link add link0 type veth peer name link1"));
    ASSERT_TRUE(ns.inside("link set link1 up"));
    ASSERT_TRUE(ns.inside("link set link0 up"));
    ASSERT_TRUE(ns.inside("addr add 10.79.0.2/24 dev link0"));
    ASSERT_EQ(ns.enter(), "");

    fnd::NotificationCenter center;
    auto internet = NetworkReachability::reachabilityForInternetConnection();
    auto localLink = NetworkReachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(internet && localLink);
    internet->setNotificationCenter(&center);
    int posts = 0;
    center.addObserver(&posts, NetworkReachability::CHANGED_NOTIFICATION, internet.get(),
                       [&](const fnd::Notification&) { ++posts; });
    // No default route yet.
    EXPECT_EQ(internet->flags(), std::optional<uint32_t>(0));
    EXPECT_EQ(internet->currentReachabilityStatus(), 0);
    EXPECT_EQ(localLink->currentReachabilityStatus(), 0);
    ASSERT_TRUE(internet->startNotifier());

    const struct {
        const char* change;
        uint32_t internetFlags;
        int localLinkStatus;
    } steps[] = {
        {"route add default via 10.79.0.1 dev link0", sc::kReachable, 0},
        {"route add 169.254.0.0/16 dev link0", sc::kReachable, 1},
        // The interface goes down: its routes go with it.
        {"link set link0 down", 0, 0},
        {"link set link0 up", 0, 0},
        // An on-link default route puts the link-local network on the link too.
        {"route add default dev link0", sc::kReachable | sc::kIsDirect, 1},
    };
    int expectedPosts = 0;
    std::optional<uint32_t> last = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        ASSERT_TRUE(ns.inside(step.change));
        if (last != step.internetFlags) ++expectedPosts;
        last = step.internetFlags;
        EXPECT_TRUE(
            runUntil([&] { return posts >= expectedPosts && internet->batchesRead() > 0; }));
        EXPECT_EQ(internet->flags(), std::optional<uint32_t>(step.internetFlags));
        EXPECT_EQ(localLink->currentReachabilityStatus(), step.localLinkStatus);
    }
    // Every change of the flags was posted once.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(posts, expectedPosts);
    EXPECT_EQ(internet->notificationsPosted(), expectedPosts);
    internet->stopNotifier();
    EXPECT_FALSE(internet->notifierRunning());
    center.removeObserver(&posts);
    internet.reset();
    ns.leave();
}

}  // namespace
