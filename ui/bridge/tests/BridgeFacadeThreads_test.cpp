// The facade's answers to the delivery thread (the feature-flag role) read
// on a thread of the test's own while the main thread takes core settings
// in and changes the flags.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/FacadeFixture.h"

using namespace bridge;
using namespace bridge_test;

TEST(BridgeFacadeThreads, FlagsReadWhileSettingsArrive) {
    Facade f;
    f.sdk->installFlagsRole();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, named{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const FeatureFlagsRole& flags = BridgeRoles::flags();
            flags.supportsDataCalling();
            flags.supportsPresentToView();
            if (flags.infoDisplayName() == "Mia") named.fetch_add(1);
            flags.infoUserContactID();
            flags.supportsRecentsCollapsing();
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        const char* preference = i % 2 ? "AS_CALL" : "AS_SCREENCAST";
        const QByteArray settings =
            QByteArray(R"j({"coreSettings":{"sip_alias":"mia@x","sip_displayName":"Mia",)j") +
            R"j("contactID":"me-1","inCallLayoutConfiguration":"BottomRight",)j" +
            R"j("presOnlyCallsPreference":")j" + preference + "\"}}";
        f.deliver(response("getCoreSettings", settings.constData()));
        EXPECT_EQ(f.sdk->supportsDataCalling(), i % 2 == 1);
    }
    while (reads.load() < 100) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_GT(named.load(), 0);
}
