// The call-statistics side of the facade: the listener the core's monitor
// hands its statistics to, installed in every core the facade starts, and
// the record, raw object and count it publishes on the main queue.
#include "ui/bridge/facade/SdkManager.h"

namespace bridge {

void SdkManager::installCallStatsListener() {
    if (callStatsListener_) host_->setCallStatsListener(callStatsListener_.get(), 0);
}

void SdkManager::uninstallCallStatsListener() {
    if (!callStatsListener_) return;
    host_->removeCallStatsListener(callStatsListener_.get(), 0);
    callStatsListener_->detachPublisher();
}

void SdkManager::setCallStatistics(CallStatisticsRecord record) {
    callStatistics = std::move(record);
}

void SdkManager::setCallStatisticsRaw(UniRef<CallStats> stats) {
    callStatisticsRaw_ = std::move(stats);
    didChange(QStringLiteral("callStatisticsRaw"));
}

void SdkManager::setCallStatisticsUpdated(int samples) {
    callStatisticsUpdated = samples;
}

}  // namespace bridge
