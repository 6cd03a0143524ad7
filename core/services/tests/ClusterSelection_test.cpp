// The order of the probed nodes: only those within 50 ms of the fastest, the
// fewest registered users first; and the node labels of the service's names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/provisioning/ClusterNodeProbe.h"
#include "services/provisioning/ClusterSelection.h"
#include "testsupport/LogCapture.h"

namespace {

struct Node {
    const char* address;
    unsigned elapsed;
    int users;
};

std::vector<std::string> orderOf(const std::vector<Node>& nodes) {
    std::vector<ClusterSelection::Candidate> candidates;
    int index = 0;
    for (const Node& n : nodes) {
        candidates.push_back({index++, UniStr(n.address), UniStr(n.address), n.elapsed, n.users});
    }
    CapturingLogger log;
    std::vector<std::string> order;
    for (const UniStr& a : ClusterSelection::order(candidates, log.logger())) {
        order.push_back(a.c_str());
    }
    return order;
}

TEST(ClusterSelection, SpeedWindowThenFewestUsers) {
    struct Case {
        const char* label;
        std::vector<Node> nodes;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"both within 50 ms: fewer users first", {{"a", 120, 50}, {"b", 160, 10}}, {"b", "a"}},
        {"the slow node is dropped", {{"a", 100, 50}, {"b", 200, 1}}, {"a"}},
        {"exactly 50 ms apart still counts", {{"a", 100, 5}, {"b", 150, 1}}, {"b", "a"}},
        {"51 ms apart does not", {{"a", 100, 5}, {"b", 151, 1}}, {"a"}},
        {"a tie keeps the earlier", {{"a", 10, 3}, {"b", 20, 3}, {"c", 30, 3}}, {"a", "b", "c"}},
        {"the minimum is measured once", {{"a", 0, 9}, {"b", 50, 1}, {"c", 60, 0}}, {"b", "a"}},
        {"a node with a million users is never taken", {{"a", 10, 1000000}, {"b", 12, 7}}, {"b"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(orderOf(c.nodes), c.order) << c.label;
}

TEST(ClusterSelection, AtMost256Candidates) {
    std::vector<Node> nodes;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    for (int i = 0; i < 300; ++i) nodes.push_back({names[i].c_str(), 10, 300 - i});
    const std::vector<std::string> order = orderOf(nodes);
    ASSERT_EQ(order.size(), 256u);
    // Candidate 255 has the fewest users of the first 256.
    EXPECT_EQ(order.front(), names[255]);
}

TEST(ClusterSelection, NodeLabels) {
    EXPECT_STREQ(ClusterSelection::nodeLabel(UniStr("AB"), ClusterNodeProbe::NET_LAN).c_str(),
                 "x4142-lan");
    EXPECT_STREQ(ClusterSelection::nodeLabel(UniStr("s1"), ClusterNodeProbe::NET_WAN).c_str(),
                 "x7331-wan");
    EXPECT_STREQ(
        ClusterSelection::nodeLabel(UniStr("\n\xff"), ClusterNodeProbe::NET_UNKNOWN).c_str(),
        "xaff-");
    EXPECT_TRUE(ClusterSelection::nodeLabel(UniStr(""), ClusterNodeProbe::NET_LAN).isEmpty());
}

TEST(ClusterSelection, Names) {
    EXPECT_EQ(ClusterNodeProbe::netTypeOf(UniStr("wan")), ClusterNodeProbe::NET_WAN);
    EXPECT_EQ(ClusterNodeProbe::netTypeOf(UniStr("LAN")), ClusterNodeProbe::NET_LAN);
    EXPECT_EQ(ClusterNodeProbe::netTypeOf(UniStr("DMZ")), ClusterNodeProbe::NET_UNKNOWN);
    EXPECT_STREQ(ClusterNodeProbe::netTypeName(0), "UNKNOWN");
    EXPECT_STREQ(ClusterNodeProbe::netTypeName(7), "Unknown");
    EXPECT_STREQ(ClusterNodeProbe::stateName(402), "InvalidSystemID");
    EXPECT_STREQ(ClusterNodeProbe::stateName(1), "Unknown");
}

}  // namespace
