// Loopback ports handed out to tests: a range is claimed across processes
// while held, and a range given back is claimed no longer and may be handed
// out again.
#include "testbed/FreePorts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace {

bool claimed(int port) {
    struct stat status {};
    const std::string path =
        loopback_test::free_ports_detail::claimFolder() + "/" + std::to_string(port);
    return stat(path.c_str(), &status) == 0;
}

TEST(FreePorts, AReleasedRangeIsClaimedNoLonger) {
    loopback_test::LoopbackPortRange range = loopback_test::freeLoopbackRange(8);
    ASSERT_TRUE(range.found());
    EXPECT_EQ(range.first % 2, 0);
    EXPECT_EQ(range.last, range.first + 7);
    const int first = range.first;
    for (int port = first; port < first + 8; ++port) EXPECT_TRUE(claimed(port)) << port;

    loopback_test::releaseLoopbackRange(range);
    EXPECT_FALSE(range.found());
    for (int port = first; port < first + 8; ++port) EXPECT_FALSE(claimed(port)) << port;
    // Given back twice is nothing.
    loopback_test::releaseLoopbackRange(range);
}

}  // namespace
