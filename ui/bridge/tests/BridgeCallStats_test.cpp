// The call-statistics samples converted from the core's slots, and the
// listener's hand-overs as the facade receives them on the main queue.
#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <vector>

#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsMonitor.h"
#include "capability/Capability.h"
#include "media/handler/CallStatsSlotData.h"
#include "platform/foundation/MainQueue.h"
#include "support/BridgeTestApp.h"
#include "ui/bridge/stats/CallStatsMonitorListener_OSX.h"

using namespace bridge;

namespace {

// The facade's three published values, with the order of the calls.
struct RecordingPublisher : CallStatsPublisher {
    std::vector<CallStatisticsRecord> records;
    // Keeps a reference of its own, so the object last handed over stays alive here until a null
    // reference replaces it.
    UniRef<CallStats> raw;
    int rawHandOvers = 0;
    // -1 stands for no call so far; the counts the tests expect start at 1.
    int updated = -1;
    QStringList calls;
    void setCallStatistics(CallStatisticsRecord record) override {
        records.push_back(record);
        calls << "record";
    }
    void setCallStatisticsRaw(UniRef<CallStats> stats) override {
        // A null reference is the clearing: it is logged as "clear" but not counted. Five
        // hand-overs and a stop therefore leave rawHandOvers at 5 and one "clear" in the calls.
        if (stats) ++rawHandOvers;
        raw = stats;
        calls << (stats ? "raw" : "clear");
    }
    void setCallStatisticsUpdated(int samples) override {
        updated = samples;
        calls << QString("updated %1").arg(samples);
    }
};

// Posts a marker and runs the event loop until the marker has run. The main queue works in order,
// so whatever was queued before the marker has been delivered by then. The wait is bounded, and a
// timeout fails the test but returns only from this helper.
void drainMainQueue() {
    bool done = false;
    fnd::MainQueue::async([&done] { done = true; });
    ASSERT_TRUE(bridge_test::runEventsUntil([&done] { return done; }, 10));
}

UniRef<CallStats> newStats() {
    return UniRef<CallStats>::adopt(new CallStats(4));
}

// The monitor's side of one hand-over: the listener called under the lock.
void handOver(CallStatsMonitorListener_OSX& listener, CallStats& stats) {
    // The listener gets a bare pointer that is valid for this call. What it queues for the main
    // thread runs later, possibly after the caller has dropped the object, so it has to take its
    // own reference.
    stats.lock();
    listener.onCallStats(&stats);
    stats.unlock();
}

}  // namespace

TEST(BridgeCallStats, ConversionCopiesTheSlotAndWorksOutTheLoss) {
    struct Case {
        int packets, lost, nackPackets, nackLost;
        // Lost count expected after the conversion. It belongs to the plain RTP pair; the NACK
        // pair is checked through its fraction and its packet count.
        int64_t wantLost;
        double wantLoss, wantNackLoss;
    };
    // Each fraction is lost divided by packets, taken separately for the plain and the NACK pair:
    // 50 / 200 = 0.25 and 10 / 100 = 0.1. Where lost exceeds packets, as in 12 of 10, the result
    // is 0 rather than 1.2, and the plain lost count is reported as 0 too. With 0 packets there is
    // no division, even with 5 NACK packets lost.
    const Case cases[] = {
        {10, 12, 0, 0, 0, 0.0, 0.0},        // more lost than sent: a counter out of step
        {200, 50, 100, 10, 50, 0.25, 0.1},  // fractions, not percent
        {0, 0, 0, 5, 0, 0.0, 0.0},          // no packets: no loss
        {7, 7, 3, 3, 7, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        CallStatsSlotData slot;
        slot.rtpNumPackets = c.packets;
        slot.rtpNumPacketsLost = c.lost;
        slot.rtpNumPacketsNACK = c.nackPackets;
        slot.rtpNumPacketsLostNACK = c.nackLost;
        const CallStatisticsData data = callStatisticsDataFromStream(&slot);
        EXPECT_EQ(data.rtpNumPacketsLost, c.wantLost) << c.packets << "/" << c.lost;
        EXPECT_DOUBLE_EQ(data.rtpLostPercentageCumulative, c.wantLoss) << c.packets;
        EXPECT_DOUBLE_EQ(data.rtpLostPercentageCumulativeNACK, c.wantNackLoss) << c.nackPackets;
        EXPECT_EQ(data.rtpNumPacketsNACK, c.nackPackets);
    }
}

// Related fields get different values, such as 50 packets against 49 with NACK, so a conversion
// that reads the neighbour of the right field fails here. A field added to the slot needs a line
// in both halves of the test.
TEST(BridgeCallStats, ConversionCopiesEveryFigure) {
    CallStatsSlotData slot;
    UniRef<Capability> codec = UniRef<Capability>::adopt(new Capability(Capability::TYPE_OPUS));
    codec->setClockRate(16000);
    // The test counts on the slot referring to this very object: the clock rate changed through
    // codec at the end is expected to show in the next conversion.
    slot.setCapability(codec.get());
    slot.maxBitrate = 64000;
    slot.curMaxBitrateOvh = 70000;
    slot.curBitrate = 48000;
    slot.curBitrateOvh = 52000;
    slot.curFecBitrateOvh = 1000;
    slot.lastBitrateReq = 40000;
    slot.numBitrateReq = 3;
    slot.numBitrateReqDelta = 1;
    // Only this flag is set. The check for isEncryptionKeySecure below expects false, so an
    // encrypted stream alone must not report a secure key.
    slot.isEncrypted = true;
    slot.isEnabled_RTP_NACK_TX = true;
    slot.rtpAddress.setIPv4(0xC0A80102u, 40000);  // 192.168.1.2
    slot.rtcpAddress.setIPv4(0xC0A80103u, 40001);
    slot.rtpNumPacketsDelta = 50;
    slot.rtpNumPacketsLostDelta = 2;
    slot.rtpLostPercentage = 0.04;
    slot.rtpLostPercentageNACK = 0.02;
    slot.rtpNumPacketsDeltaNACK = 49;
    slot.rtpNumPacketsLostDeltaNACK = 1;
    slot.fecNumPacketsRecovered = 9;
    slot.fecNumPacketsRecoveredDelta = 4;
    slot.rtpRoundtripMs = 80;
    slot.rtpJitterMs = 12;
    slot.codecAnnexes = 0x80000001u;
    slot.videoWidth = 1280;
    slot.videoHeight = 720;
    slot.videoFps = 29.5;
    slot.videoCodecErrors = 2;
    slot.videoNumIntraFramesDelta = 1;
    slot.videoNumFastupdateReq = 6;
    slot.videoNumFastupdateReqDelta = 2;

    const CallStatisticsData d = callStatisticsDataFromStream(&slot);
    // Compared with the codec's own type name, so the test does not depend on its spelling. The
    // next check rules out the placeholder that a slot without a codec gives.
    EXPECT_EQ(d.codec, QString::fromUtf8(codec->getTypeName().c_str()));
    EXPECT_NE(d.codec, "--");
    EXPECT_EQ(d.clockRate, 16000);
    EXPECT_EQ(d.maxBitrate, 64000);
    EXPECT_EQ(d.curMaxBitrateOvh, 70000);
    EXPECT_EQ(d.curBitrate, 48000);
    EXPECT_EQ(d.curBitrateOvh, 52000);
    EXPECT_EQ(d.curFecBitrateOvh, 1000);
    EXPECT_EQ(d.lastBitrateReq, 40000);
    EXPECT_EQ(d.numBitrateReq, 3);
    EXPECT_EQ(d.numBitrateReqDelta, 1);
    EXPECT_TRUE(d.isEncrypted);
    EXPECT_FALSE(d.isEncryptionKeySecure);
    EXPECT_TRUE(d.isEnabled_RTP_NACK_TX);
    // The address is 3232235778 as a number, above the largest signed 32-bit value of 2147483647.
    // The 64-bit field keeps it positive.
    EXPECT_EQ(d.rtpIP, int64_t{0xC0A80102});
    EXPECT_EQ(d.rtpPort, 40000);
    EXPECT_EQ(d.rtcpIP, int64_t{0xC0A80103});
    EXPECT_EQ(d.rtcpPort, 40001);
    EXPECT_EQ(d.rtpNumPacketsDelta, 50);
    EXPECT_EQ(d.rtpNumPacketsLostDelta, 2);
    EXPECT_DOUBLE_EQ(d.rtpLostPercentage, 0.04);
    // The interval's fractions are copied, not worked out: 1 lost of 49 would give about 0.0204,
    // while the slot's own 0.02 is expected. Only the cumulative fractions are computed by the
    // conversion.
    EXPECT_DOUBLE_EQ(d.rtpLostPercentageNACK, 0.02);
    EXPECT_EQ(d.rtpNumPacketsDeltaNACK, 49);
    EXPECT_EQ(d.rtpNumPacketsLostDeltaNACK, 1);
    EXPECT_EQ(d.fecNumPacketsRecovered, 9);
    EXPECT_EQ(d.fecNumPacketsRecoveredDelta, 4);
    EXPECT_EQ(d.rtpRoundtripMs, 80);
    EXPECT_EQ(d.rtpJitterMs, 12);
    EXPECT_EQ(d.codecAnnexes, int64_t{0x80000001});  // zero-extended, not negative
    EXPECT_EQ(d.videoWidth, 1280);
    EXPECT_EQ(d.videoHeight, 720);
    EXPECT_DOUBLE_EQ(d.videoFps, 29.5);
    EXPECT_EQ(d.videoCodecErrors, 2);
    EXPECT_EQ(d.videoNumIntraFramesDelta, 1);
    EXPECT_EQ(d.videoNumFastupdateReq, 6);
    EXPECT_EQ(d.videoNumFastupdateReqDelta, 2);

    // An unset clock rate falls back to the codec's default.
    codec->setClockRate(-1);
    EXPECT_EQ(callStatisticsDataFromStream(&slot).clockRate, codec->getDefaultClockRate());
    // Guards the check above: if the default were itself -1, that check would pass without any
    // fallback having happened.
    EXPECT_GT(codec->getDefaultClockRate(), 0);
}

// A null slot, a slot never written and a default-constructed result must look the same, so code
// that shows the figures needs no separate case for a missing stream. Most unknown figures are -1,
// but the current bitrate, address and port start at 0, so -1 cannot serve as a general test for
// "no sample".
TEST(BridgeCallStats, UnsampledSlotsGiveTheDefaults) {
    const CallStatsSlotData fresh;
    for (const CallStatisticsData& d :
         {callStatisticsDataFromStream(nullptr), callStatisticsDataFromStream(&fresh),
          CallStatisticsData{}}) {
        EXPECT_EQ(d.codec, "--");
        EXPECT_EQ(d.clockRate, -1);
        EXPECT_EQ(d.maxBitrate, -1);
        EXPECT_EQ(d.curMaxBitrateOvh, -1);
        EXPECT_EQ(d.lastBitrateReq, -1);
        EXPECT_EQ(d.curBitrate, 0);
        EXPECT_EQ(d.rtpRoundtripMs, -1);
        EXPECT_EQ(d.rtpJitterMs, -1);
        EXPECT_EQ(d.videoWidth, -1);
        EXPECT_EQ(d.videoHeight, -1);
        EXPECT_EQ(d.rtpIP, 0);
        EXPECT_EQ(d.rtpPort, 0);
        EXPECT_FALSE(d.isEncrypted);
    }
}

TEST(BridgeCallStats, FirstAndThirtyFirstHandOversMakeRecords) {
    RecordingPublisher publisher;
    UniRef<CallStatsMonitorListener_OSX> listener =
        UniRef<CallStatsMonitorListener_OSX>::adopt(new CallStatsMonitorListener_OSX(publisher));
    UniRef<CallStats> stats = newStats();
    listener->startListening();

    // The hand-over only queues work. This test occupies the main thread, so nothing can reach the
    // publisher before drainMainQueue runs the events.
    handOver(*listener, *stats);
    EXPECT_TRUE(publisher.calls.isEmpty()) << "published off the main queue";
    drainMainQueue();
    ASSERT_EQ(publisher.records.size(), 1u);
    EXPECT_EQ(publisher.calls, QStringList({"record", "raw", "updated 1"}));
    EXPECT_EQ(publisher.raw.get(), stats.get());

    // Hand-overs 2 to 30 publish only the raw object; the 31st a record again.
    for (int i = 2; i <= 30; ++i) handOver(*listener, *stats);
    drainMainQueue();
    EXPECT_EQ(publisher.records.size(), 1u);
    EXPECT_EQ(publisher.rawHandOvers, 30);
    CallStatsSlotData* audioRx = stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0);
    ASSERT_NE(audioRx, nullptr);
    // The slot is changed under the same lock that covers a hand-over, because the statistics
    // object is shared with the publisher by now.
    stats->lock();
    audioRx->curBitrate = 64000;
    stats->unlock();
    handOver(*listener, *stats);
    drainMainQueue();
    ASSERT_EQ(publisher.records.size(), 2u);
    EXPECT_EQ(publisher.rawHandOvers, 31);
    EXPECT_EQ(publisher.updated, 31);
    // The first record still shows 0 after its slot went to 64000, so a record is a snapshot and
    // not a view of the live object. Only the raw object follows later changes.
    EXPECT_EQ(publisher.records[0]->audioRX.curBitrate, 0);
    EXPECT_EQ(publisher.records[1]->audioRX.curBitrate, 64000);
    EXPECT_EQ(listener->sampleCount(), 31);
}

// Each slot gets a value that names its place, 1000 * (medium + 1) + direction: video sent is 1000
// * 2 + 1 = 2001. The expected numbers rely on audio, video and presentation being 0, 1 and 2, and
// on receive and send being 0 and 1. The data slots are filled as well, although the checks below
// look for them in no field of the record.
TEST(BridgeCallStats, RecordTakesEachMediumAndDirection) {
    UniRef<CallStats> stats = newStats();
    stats->lock();
    const int media[] = {CallStats::MEDIUM_AUDIO, CallStats::MEDIUM_VIDEO,
                         CallStats::MEDIUM_PRESENTATION, CallStats::MEDIUM_DATA};
    for (int medium : media) {
        for (int direction : {CallStats::DIR_RX, CallStats::DIR_TX}) {
            stats->getSlotData(medium, direction, 0)->curBitrate = 1000 * (medium + 1) + direction;
        }
    }
    // Called with the statistics locked by the caller, the same condition under which the listener
    // runs during a hand-over.
    const CallStatisticsRecord record = CallStatsMonitorListener_OSX::makeRecord(*stats);
    stats->unlock();
    EXPECT_EQ(record->audioRX.curBitrate, 1000);
    EXPECT_EQ(record->audioTX.curBitrate, 1001);
    EXPECT_EQ(record->videoRX.curBitrate, 2000);
    EXPECT_EQ(record->videoTX.curBitrate, 2001);
    EXPECT_EQ(record->presRX.curBitrate, 3000);
    EXPECT_EQ(record->presTX.curBitrate, 3001);
}

TEST(BridgeCallStats, BeforeAnySampleTheRecordHoldsUnsampledValues) {
    RecordingPublisher publisher;
    UniRef<CallStatsMonitorListener_OSX> listener =
        UniRef<CallStatsMonitorListener_OSX>::adopt(new CallStatsMonitorListener_OSX(publisher));
    UniRef<CallStats> stats = newStats();
    // A precondition of the test: with a sample already in the object, the unsampled values
    // expected below would prove nothing.
    ASSERT_EQ(stats->getFilled(), 0);
    listener->startListening();
    handOver(*listener, *stats);
    drainMainQueue();
    ASSERT_EQ(publisher.records.size(), 1u);
    const CallStatistics& r = *publisher.records[0];
    for (const CallStatisticsData* d :
         {&r.audioRX, &r.audioTX, &r.videoRX, &r.videoTX, &r.presRX, &r.presTX}) {
        EXPECT_EQ(d->codec, "--");
        EXPECT_EQ(d->clockRate, -1);
        EXPECT_EQ(d->videoWidth, -1);
        EXPECT_EQ(d->rtpJitterMs, -1);
    }
}

TEST(BridgeCallStats, StopClearsTheRawObjectAfterTheQueuedHandOvers) {
    RecordingPublisher publisher;
    UniRef<CallStatsMonitorListener_OSX> listener =
        UniRef<CallStatsMonitorListener_OSX>::adopt(new CallStatsMonitorListener_OSX(publisher));
    CallStats* watched = nullptr;
    {
        // The only reference outside the listener's queued work ends with this block. The five
        // deliveries after it work only if each queued hand-over keeps the object alive.
        UniRef<CallStats> stats = newStats();
        watched = stats.get();
        listener->startListening();
        for (int i = 0; i < 5; ++i) handOver(*listener, *stats);
        // The clearing is queued behind the five hand-overs and must not overtake them. Otherwise
        // a late hand-over would put the raw object back after the stop, and the publisher would
        // hold it on.
        listener->stopListening();
        // The monitor lets go of its object before the main queue runs.
    }
    EXPECT_TRUE(publisher.calls.isEmpty());
    drainMainQueue();
    EXPECT_EQ(publisher.rawHandOvers, 5);
    // The stop reports the count once more after the clearing, so the calls end with "clear" and
    // "updated 5".
    EXPECT_EQ(publisher.calls.last(), "updated 5");
    EXPECT_EQ(publisher.calls[publisher.calls.size() - 2], "clear");
    EXPECT_EQ(publisher.calls.count("clear"), 1);
    EXPECT_EQ(publisher.raw.get(), nullptr);
    EXPECT_EQ(publisher.updated, 5);
    (void)watched;  // freed by now: ASan reports any later read of it

    // The next collection counts from 0 again and publishes a record at once.
    UniRef<CallStats> second = newStats();
    listener->startListening();
    EXPECT_EQ(listener->sampleCount(), 0);
    handOver(*listener, *second);
    drainMainQueue();
    // This is the sixth hand-over for the listener but the first of its collection, so it makes a
    // record. Without the reset the next record would come only at the 31st.
    EXPECT_EQ(publisher.records.size(), 2u);
    EXPECT_EQ(publisher.updated, 1);
    EXPECT_EQ(publisher.raw.get(), second.get());
}

TEST(BridgeCallStats, RawObjectOutlivesTheMonitorUntilTheClearing) {
    // The facade's view of a hand-over queued while the monitor drops its
    // object: the publisher can still read it under its lock.
    struct ReadingPublisher : RecordingPublisher {
        // -2 is neither an unsampled value nor the bitrate set below, so it shows that no read
        // took place.
        int64_t readBitrate = -2;
        void setCallStatisticsRaw(UniRef<CallStats> stats) override {
            // The clearing arrives through this method too, with a null reference and nothing to
            // read.
            if (stats) {
                stats->lock();
                readBitrate =
                    stats->getSlotData(CallStats::MEDIUM_VIDEO, CallStats::DIR_TX, 0)->curBitrate;
                stats->unlock();
            }
            // The base class stores the reference, which is what keeps the object alive between
            // the delivery and the clearing.
            RecordingPublisher::setCallStatisticsRaw(stats);
        }
    } publisher;
    UniRef<CallStatsMonitorListener_OSX> listener =
        UniRef<CallStatsMonitorListener_OSX>::adopt(new CallStatsMonitorListener_OSX(publisher));
    {
        UniRef<CallStats> stats = newStats();
        stats->getSlotData(CallStats::MEDIUM_VIDEO, CallStats::DIR_TX, 0)->curBitrate = 512000;
        listener->startListening();
        handOver(*listener, *stats);
    }
    drainMainQueue();
    EXPECT_EQ(publisher.readBitrate, 512000);
    EXPECT_NE(publisher.raw.get(), nullptr) << "held until the clearing";
    listener->stopListening();
    drainMainQueue();
    EXPECT_EQ(publisher.raw.get(), nullptr);
}

TEST(BridgeCallStats, CoreMonitorDeliversUntilItGoes) {
    // The core's own monitor on its "CallStats" thread: a second start while
    // it runs starts nothing, so the count runs on without a restart; its
    // last release ends the collection and frees its statistics object,
    // which the queued hand-overs still hold.
    RecordingPublisher publisher;
    UniRef<CallStatsMonitorListener_OSX> listener =
        UniRef<CallStatsMonitorListener_OSX>::adopt(new CallStatsMonitorListener_OSX(publisher));
    auto monitor = UniRef<CallStatsMonitor>::adopt(new CallStatsMonitor(0, 4));
    monitor->setListener(listener.get());
    ASSERT_TRUE(monitor->start());
    // Two samples show that the monitor's thread delivers repeatedly; the second start below then
    // meets a running collection.
    ASSERT_TRUE(bridge_test::runEventsUntil([&] { return publisher.updated >= 2; }, 30));
    EXPECT_TRUE(monitor->start());  // already running: no second thread, no restart
    ASSERT_TRUE(bridge_test::runEventsUntil([&] { return publisher.updated >= 4; }, 30));
    monitor.reset();  // waits for the thread; stopListening has run
    drainMainQueue();
    EXPECT_GE(publisher.records.size(), 1u);
    EXPECT_EQ(publisher.raw.get(), nullptr);
    EXPECT_EQ(publisher.calls.last(), QString("updated %1").arg(listener->sampleCount()));
    // One raw hand-over for each sample: none may be lost when the monitor goes while some are
    // still queued.
    EXPECT_EQ(publisher.rawHandOvers, listener->sampleCount());
    // Counts only rise within the one collection: nothing restarted it.
    int last = 0;
    // The number follows the 8 characters of "updated ", so "updated 12" gives 12. Equal
    // neighbours are allowed because the stop repeats the last count; a restart would show as a
    // drop back to a lower number.
    for (const QString& call : publisher.calls) {
        if (!call.startsWith("updated ")) continue;
        const int n = call.mid(8).toInt();
        EXPECT_GE(n, last);
        last = n;
    }
}
