/*
 * Forwards a call's statistics from the monitor's thread to the publisher on the main queue. The
 * sample counter ties the calls together: startListening sets it to zero, onCallStats picks by it
 * the hand-overs that get a full record and then advances it. stopListening queues the clearing of
 * the raw object behind everything already posted.
 */
#include "ui/bridge/stats/CallStatsMonitorListener_OSX.h"

#include "base/logging/UniLogger.h"
#include "platform/foundation/MainQueue.h"

namespace bridge {

CallStatsMonitorListener_OSX::CallStatsMonitorListener_OSX(CallStatsPublisher& publisher)
    : logger_(UniLogger::getLogger(LOG_CATEGORY)), publisher_(&publisher) {}

void CallStatsMonitorListener_OSX::startListening() {
    if (logger_ != nullptr) logger_->info("start listening to call stats");
    samples_.store(0, std::memory_order_release);
}

CallStatisticsRecord CallStatsMonitorListener_OSX::makeRecord(const CallStats& stats) {
    auto record = std::make_shared<CallStatistics>();
    // Rows follow the medium numbers and columns the direction numbers, with MEDIUM_DATA serving
    // as the row count, so the data medium gets no sample. Reordering those enumerators without
    // this table would file samples under the wrong medium, and the compiler would not notice.
    CallStatisticsData* members[CallStats::MEDIUM_DATA][CallStats::DIRECTION_COUNT] = {
        {&record->audioRX, &record->audioTX},
        {&record->videoRX, &record->videoTX},
        {&record->presRX, &record->presTX}};
    for (int medium = CallStats::MEDIUM_AUDIO; medium < CallStats::MEDIUM_DATA; ++medium) {
        for (int direction = CallStats::DIR_RX; direction < CallStats::DIRECTION_COUNT;
             ++direction) {
            *members[medium][direction] =
                callStatisticsDataFromStream(stats.getSlotData(medium, direction, 0));
        }
    }
    return record;
}

void CallStatsMonitorListener_OSX::onCallStats(CallStats* stats) {
    if (stats == nullptr) return;
    // Relaxed is enough here, since the count is written on this same thread.
    const int32_t count = samples_.load(std::memory_order_relaxed);
    UniRef<CallStatsMonitorListener_OSX> self(this);
    if (count % RECORD_INTERVAL == 0) {
        // Built now rather than in the action, because the slots may be read only while the
        // statistics are locked.
        CallStatisticsRecord record = makeRecord(*stats);
        fnd::MainQueue::async([self, record] {
            // Looked up when the action runs, so a detach also silences actions queued before it.
            if (CallStatsPublisher* publisher = self->publisher_) {
                publisher->setCallStatistics(record);
            }
        });
    }
    // The reference travels with the action: the publisher takes over the
    // use of the object on the main thread, whatever the monitor does next.
    UniRef<CallStats> held(stats);
    fnd::MainQueue::async([self, held] {
        if (CallStatsPublisher* publisher = self->publisher_) {
            publisher->setCallStatisticsRaw(held);
            publisher->setCallStatisticsUpdated(self->sampleCount());
        }
    });
    samples_.store(count + 1, std::memory_order_release);
}

void CallStatsMonitorListener_OSX::stopListening() {
    const int32_t count = samples_.load(std::memory_order_acquire);
    if (logger_ != nullptr) logger_->info("stop listening to call stats, samples=%d", count);
    UniRef<CallStatsMonitorListener_OSX> self(this);
    fnd::MainQueue::async([self] {
        if (CallStatsPublisher* publisher = self->publisher_) {
            publisher->setCallStatisticsRaw(UniRef<CallStats>());
            publisher->setCallStatisticsUpdated(self->sampleCount());
        }
    });
}

}  // namespace bridge
