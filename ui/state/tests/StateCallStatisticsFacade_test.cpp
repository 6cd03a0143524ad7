// The path from the core's statistics monitor to the window's rows: the
// facade's own listener handed a statistics object the test owns, its
// records, raw object and count published on the main queue, and the state's
// rows rebuilt from each record with the call's media and presentation at
// that time; the collection commands as Python's json module reads them.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <string>
#include <vector>

#include "calls/stats/CallStats.h"
#include "platform/foundation/MainQueue.h"
#include "support/StateFixture.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/FacadeMediaRole.h"

namespace {

struct RecordingHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override { return true; }
};

struct Media : state::StateCallMediaRole {
    bool hasVideo() const override { return video; }
    bool hasAudio() const override { return audio; }
    bool video = false, audio = true;
};

struct Collecting : state_test::StateObjects {
    Collecting() {
        bridge::SdkManager::Seams seams;
        seams.defaults = defaults.get();
        seams.host = &host;
        sdk = std::make_unique<bridge::SdkManager>(seams);
        sdk->listenerCore().setSink(
            [this](const QByteArray& text) { texts.push_back(text.toStdString()); });
        sdk->initialize();
        facade = std::make_unique<state::FacadeMediaRole>(*sdk);
        data->setCallMediaRole(&media);
        data->setStatisticsFacadeRole(facade.get());
        data->addObserver("callStatistics", [this](const QVariant&) { ++rebuilds; });
        texts.clear();
    }
    ~Collecting() {
        data->setStatisticsFacadeRole(nullptr);
        data->setCallMediaRole(nullptr);
    }
    // One monitor cycle: the object locked around the hand-over, as the
    // core's monitor does.
    void handOver(int packets) {
        stats->lock();
        stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0)->rtpNumPackets = packets;
        stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0)->curBitrate = 64 * 1024;
        sdk->callStatsListener().onCallStats(stats.get());
        stats->unlock();
    }
    bool drained(int samples) {
        return state_test::runEventsUntil([&] {
            return sdk->callStatisticsUpdated.get() == samples && !sdk->callStatisticsRaw();
        });
    }

    RecordingHost host;
    std::unique_ptr<bridge::SdkManager> sdk;
    std::unique_ptr<state::FacadeMediaRole> facade;
    Media media;
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(4));
    std::vector<std::string> texts;
    int rebuilds = 0;
};

}  // namespace

TEST(StateCallStatisticsFacade, RecordsBecomeRows) {
    Collecting c;
    int records = 0;
    std::vector<int64_t> rawReads;
    c.sdk->addObserver("callStatistics", [&](const QVariant&) { ++records; });
    c.sdk->addObserver("callStatisticsRaw", [&](const QVariant&) {
        if (CallStats* raw = c.sdk->callStatisticsRaw()) {
            raw->lock();
            rawReads.push_back(
                raw->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0)->rtpNumPackets);
            raw->unlock();
        }
    });
    c.sdk->callStatsListener().startListening();
    for (int i = 0; i < 31; ++i) c.handOver(i);
    c.sdk->callStatsListener().stopListening();
    // The monitor lets its object go with hand-overs still queued.
    c.stats.reset();
    ASSERT_TRUE(c.drained(31));
    // The first hand-over and the 31st.
    EXPECT_EQ(records, 2);
    EXPECT_EQ(c.rebuilds, 2);
    // Each queued hand-over kept the object the monitor let go: every read
    // finds it, with its last sample.
    EXPECT_EQ(rawReads, std::vector<int64_t>(31, 30));
    ASSERT_TRUE(c.sdk->callStatistics.get());
    EXPECT_EQ(c.sdk->callStatistics.get()->audioRX.rtpNumPackets, 30);
    const std::vector<state::CallStatItem>& rows = c.data->callStatistics.get();
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[1].rx, "64 kb/s");
    EXPECT_EQ(rows[3].label, "Audio");
    EXPECT_EQ(rows[6].rx, "--");  // the clock rate of an unsampled codec
}

TEST(StateCallStatisticsFacade, RowsFollowTheCallAtEachRecord) {
    const struct {
        bool audio, video;
        const char* presentation;
        size_t rows;
        const char* presentationTx;  // of the presentation block's codec row
    } cases[] = {
        {true, false, "", 16, nullptr},
        {true, true, "", 32, nullptr},
        {true, true, "rx-started", 48, ""},
        {true, true, "tx-started", 48, "--"},
        {false, true, "tx-starting", 18, nullptr},
        {false, false, "", 2, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.audio << row.video << row.presentation);
        Collecting c;
        c.media.audio = row.audio;
        c.media.video = row.video;
        c.data->presentationState = QString(row.presentation);
        c.sdk->callStatsListener().startListening();
        c.handOver(1);
        c.sdk->callStatsListener().stopListening();
        ASSERT_TRUE(c.drained(1));
        const std::vector<state::CallStatItem>& rows = c.data->callStatistics.get();
        ASSERT_EQ(rows.size(), row.rows);
        if (row.presentationTx != nullptr) {
            EXPECT_EQ(rows[19].label, "Presentation");
            EXPECT_EQ(rows[20].tx, row.presentationTx);
        }
    }
}

TEST(StateCallStatisticsFacade, CollectionCommands) {
    Collecting c;
    c.sdk->startCallStatistics();
    c.sdk->stopCallStatistics();
    std::vector<QJsonObject> sent;
    for (const std::string& text : python_json::canonical(c.texts)) {
        sent.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object());
    }
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].value("command").toString(), "processDebugString");
        const QJsonObject params = sent[i].value("params").toObject();
        EXPECT_EQ(params.value("lineNum"), QJsonValue(0));
        EXPECT_EQ(params.value("debugString").toString(), i == 0 ? "S1" : "S0");
    }
}

TEST(StateCallStatisticsFacade, FacadeGoneBeforeItsQueuedHandOvers) {
    Collecting c;
    UniRef<bridge::CallStatsMonitorListener_OSX> listener(&c.sdk->callStatsListener());
    listener->startListening();
    c.handOver(1);
    listener->stopListening();
    c.data->setStatisticsFacadeRole(nullptr);
    c.facade.reset();
    c.sdk.reset();
    // The queued actions run against nothing; ASan reports a use of the
    // facade that went.
    bool ran = false;
    fnd::MainQueue::async([&] { ran = true; });
    ASSERT_TRUE(state_test::runEventsUntil([&] { return ran; }));
    EXPECT_TRUE(c.data->callStatistics.get().empty());
}
