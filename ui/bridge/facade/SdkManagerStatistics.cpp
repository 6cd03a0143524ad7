// The call-statistics side of the facade: the listener the core's monitor
// hands its statistics to, installed in every core the facade starts, and
// the record, raw object and count it publishes on the main queue.
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"

namespace bridge {

namespace {

// The hosting's running core; none before a start (asking the hosting for
// its shared core would make one).
TaveshCore* statisticsCore() {
    const auto hosted = TaveshSDK::getTaveshCoreSDK();
    const auto wrapper = hosted ? hosted->wrapper() : nullptr;
    TaveshCoreJSON* channel = wrapper ? wrapper->getCoreJSON() : nullptr;
    return channel ? channel->getCore() : nullptr;
}

}  // namespace

void SdkManager::installCallStatsListener() {
    // A host of a test's own starts no core of the hosting's.
    if (host_ != &defaultHost_ || !callStatsListener_) return;
    if (TaveshCore* core = statisticsCore())
        core->setCallStatsListener(callStatsListener_.get(), 0);
}

void SdkManager::uninstallCallStatsListener() {
    if (!callStatsListener_) return;
    if (host_ == &defaultHost_) {
        TaveshCore* core = statisticsCore();
        if (core != nullptr && core->getCallStatsListener(0).get() == callStatsListener_.get()) {
            core->setCallStatsListener(nullptr, 0);
        }
    }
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
