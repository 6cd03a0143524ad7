// The core's reaction to real address changes: a started core inside a
// network namespace of its own, whose one link besides loopback is a dummy
// link (or a veth end); addresses added and removed there reach the core through its device
// handler's address monitor, and each change takes the endpoints down, up,
// through both, or leaves them as they are.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "app/tests/support/StartedCore.h"
#include "testsupport/LogCapture.h"
#include "testsupport/NetNamespace.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kWaitMs = 10000;

// The core's reaction lines, in order.
std::vector<std::string> reactions(const LogCapture& log) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
        if (line.find("Performing") != std::string::npos ||
            line.find("Already valid") != std::string::npos ||
            line.find("Failed to guess a valid IP") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

TEST(TaveshCoreNetns, AddressesAddedAndRemovedOnALinkMoveTheEndpoints) {
    NetNamespace ns;
    const std::string why = ns.create();
    if (!why.empty()) GTEST_SKIP() << why;
    // A dummy link where the kernel has the driver, else one end of a veth
    // pair whose both ends stay in the namespace.
    if (!ns.inside("link add link0 type dummy")) {
        ASSERT_TRUE(ns.inside("link add link0 type veth peer name link1"));
        ASSERT_TRUE(ns.inside("link set link1 up"));
    }
    ASSERT_TRUE(ns.inside("link set link0 up"));
    ASSERT_TRUE(ns.inside("addr add 10.77.0.2/24 dev link0"));
    // The core's threads, started from here, live in the namespace.
    ASSERT_EQ(ns.enter(), "");

    AppTestFolders folders;
    CoreFileDevices devices(folders.folder("resources"));
    ASSERT_TRUE(devices.ok()) << devices.error();
    const std::string config = folders.folder("config") + "Tavesh/";
    mkdir(config.c_str(), 0700);
    CoreFileDevices::writeUserConfig(config, CoreFileDevices::kMicrophone,
                                     CoreFileDevices::kLoudspeaker, CoreFileDevices::kCamera);
    std::ofstream(config + "Tavesh.ini", std::ios::app) << "curSIP_useTCP=0\ncurSIP_useTLS=0\n";
    FakeApplicationChannel channel;
    auto application = std::make_unique<TaveshApplicationJSON>("Tavesh", &channel);
    TaveshCore& core = *application->getCore();
    LogCapture log({TaveshCore::kLoggerName}, UniLogger::LEVEL_INFO);
    ASSERT_EQ(completeStartUp(core), 0u);
    ASSERT_TRUE(core.hasDeviceHandler());

    // Each step: an address change and the reaction it must add. A change
    // may reach the core more than once (the monitor reports each address
    // message): a report that finds nothing new moves nothing, and its line
    // ("Already valid", "Failed to guess") is the only other one allowed.
    const struct {
        const char* change;
        const char* reaction;
    } steps[] = {
        // The first address known valid brings the endpoints up.
        {"addr add 10.78.0.3/24 dev link0", "IP 10.77.0.2 is valid. Performing init."},
        // The address in use goes: down and up on the other one.
        {"addr del 10.77.0.2/24 dev link0", "New IP is: 10.78.0.3. Performing reinit."},
        // An address beside the one in use: nothing moves.
        {"addr add 10.77.0.9/24 dev link0", "New IP is: 10.78.0.3. Already valid."},
        {"addr del 10.78.0.3/24 dev link0", "New IP is: 10.77.0.9. Performing reinit."},
        // The last one goes: the endpoints go down.
        {"addr del 10.77.0.9/24 dev link0", "IP 10.77.0.9 is invalid. Performing uninit."},
    };
    size_t seen = 0;
    std::vector<std::string> moves;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        ASSERT_TRUE(ns.inside(step.change));
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                const std::vector<std::string> all = reactions(log);
                return std::find(all.begin() + static_cast<long>(seen), all.end(), step.reaction) !=
                       all.end();
            },
            kWaitMs))
            << testing::PrintToString(reactions(log));
        const std::vector<std::string> all = reactions(log);
        for (size_t i = seen; i < all.size(); ++i) {
            if (all[i].find("Performing") != std::string::npos)
                moves.push_back(all[i]);
            else
                EXPECT_TRUE(all[i].find("Already valid") != std::string::npos ||
                            all[i] == "Failed to guess a valid IP.")
                    << all[i];
        }
        seen = all.size();
    }
    // Exactly one move of the endpoints per change that asked for one.
    EXPECT_EQ(moves, (std::vector<std::string>{"IP 10.77.0.2 is valid. Performing init.",
                                               "New IP is: 10.78.0.3. Performing reinit.",
                                               "New IP is: 10.77.0.9. Performing reinit.",
                                               "IP 10.77.0.9 is invalid. Performing uninit."}));
    application.reset();
    ns.leave();
}

}  // namespace
