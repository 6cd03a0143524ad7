// The facade's statistics listener: created once by initialize, installed
// in every core the facade starts as line 0's, publishing its hand-overs
// into the facade's callStatistics, callStatisticsRaw and
// callStatisticsUpdated; and harmless once the facade is gone, since the
// core and the queued hand-overs may hold it longer.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <memory>
#include <vector>

#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsMonitorListener.h"
#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "support/BridgeTestApp.h"
#include "support/FacadeFixture.h"
#include "ui/bridge/facade/SdkManager.h"

namespace {

using bridge::SdkManager;

// Records each install with the start it followed.
struct StatsHost : bridge_test::RecordingHost {
    void setCallStatsListener(CallStatsMonitorListener* listener, int line) override {
        calls << "stats " + QString::number(line);
        installed.push_back(UniRef<CallStatsMonitorListener>(listener));
    }
    std::vector<UniRef<CallStatsMonitorListener>> installed;
};

void drainMainQueue() {
    bool done = false;
    fnd::MainQueue::async([&done] { done = true; });
    ASSERT_TRUE(bridge_test::runEventsUntil([&done] { return done; }, 10));
}

// The monitor's side: start, hand-overs under the statistics' lock, stop.
void monitor(CallStatsMonitorListener& listener, CallStats& stats, int handOvers) {
    listener.startListening();
    for (int i = 0; i < handOvers; ++i) {
        stats.lock();
        listener.onCallStats(&stats);
        stats.unlock();
    }
    listener.stopListening();
}

struct StatsFacade {
    StatsFacade()
        : folder(QString::fromStdString(bridge_test::scratchRoot()) + "/facade-stats"),
          defaults("facade", folder) {
        SdkManager::Seams seams;
        seams.defaults = &defaults;
        seams.host = &host;
        seams.clock = &clock;
        sdk = std::make_unique<SdkManager>(seams);
        sdk->listenerCore().setSink([this](const QByteArray& text) { host.deliver(text); });
    }
    ~StatsFacade() {
        sdk.reset();
        QDir(folder).removeRecursively();
    }
    QString folder;
    fnd::UserDefaults defaults;
    fnd::ManualRunLoopClock clock;
    StatsHost host;
    std::unique_ptr<SdkManager> sdk;
};

}  // namespace

TEST(BridgeFacadeStats, OneListenerIsInstalledAsLineZerosAfterEveryStart) {
    StatsFacade f;
    EXPECT_FALSE(f.sdk->hasCallStatsListener());
    f.sdk->initialize();
    EXPECT_TRUE(f.sdk->hasCallStatsListener());
    EXPECT_EQ(f.host.calls, (QStringList{"init", "register", "start", "stats 0"}));
    ASSERT_EQ(f.host.installed.size(), 1u);
    ASSERT_TRUE(f.host.installed[0]);
    // A second initialize makes nothing new; a sign-out's fresh core gets
    // the same listener.
    f.sdk->initialize();
    EXPECT_EQ(f.host.installed.size(), 1u);
    f.sdk->logout();
    f.clock.advance(SdkManager::RESTART_DELAY + 0.01);
    ASSERT_EQ(f.host.installed.size(), 2u);
    EXPECT_EQ(f.host.installed[1].get(), f.host.installed[0].get());
    EXPECT_EQ(f.host.calls.back(), "stats 0");
    EXPECT_EQ(f.host.calls.mid(f.host.calls.size() - 4),
              (QStringList{"init", "register", "start", "stats 0"}));

    // The statistics window's commands: "S1" and "S0" on line 0.
    f.sdk->startCallStatistics();
    f.sdk->stopCallStatistics();
    ASSERT_GE(f.host.texts.size(), 2u);
    const QByteArray start = f.host.texts[f.host.texts.size() - 2];
    const QByteArray stop = f.host.texts.back();
    EXPECT_NE(start.indexOf("\"processDebugString\""), -1) << start.toStdString();
    EXPECT_NE(start.indexOf("\"S1\""), -1) << start.toStdString();
    EXPECT_NE(stop.indexOf("\"S0\""), -1) << stop.toStdString();
    EXPECT_NE(start.indexOf("\"lineNum\":0"), -1) << start.toStdString();
}

TEST(BridgeFacadeStats, HandOversReachTheFacadesStatisticsMembers) {
    StatsFacade f;
    f.sdk->initialize();
    ASSERT_EQ(f.host.installed.size(), 1u);
    int records = 0;
    std::vector<int> counts;
    fnd::KeyPathObserver watch;
    watch.observe(f.sdk.get(), "callStatistics", [&](const QVariant&) { ++records; });
    watch.observe(f.sdk.get(), "callStatisticsUpdated",
                  [&](const QVariant& value) { counts.push_back(value.toInt()); });

    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(4));
    // 31 hand-overs: records at the first and the 31st.
    f.host.installed[0]->startListening();
    for (int i = 0; i < 31; ++i) {
        stats->lock();
        f.host.installed[0]->onCallStats(stats.get());
        stats->unlock();
    }
    drainMainQueue();
    EXPECT_EQ(records, 2);
    ASSERT_TRUE(f.sdk->callStatistics.get());
    EXPECT_EQ(f.sdk->callStatisticsRaw(), stats.get());
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 31);
    // The collection ends: the raw object is let go after the last use.
    f.host.installed[0]->stopListening();
    drainMainQueue();
    EXPECT_FALSE(f.sdk->callStatisticsRaw());
    EXPECT_EQ(f.sdk->callStatisticsUpdated.get(), 31);
    EXPECT_EQ(records, 2);
}

TEST(BridgeFacadeStats, HandOversAfterTheFacadeWentGoNowhere) {
    UniRef<CallStatsMonitorListener> kept;
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(4));
    {
        StatsFacade f;
        f.sdk->initialize();
        ASSERT_EQ(f.host.installed.size(), 1u);
        kept = f.host.installed[0];
        // Queued while the facade is there, run after it went.
        monitor(*kept, *stats, 3);
    }
    drainMainQueue();
    // And the core's monitor may still hand over after that.
    monitor(*kept, *stats, 2);
    drainMainQueue();
    SUCCEED();
}
