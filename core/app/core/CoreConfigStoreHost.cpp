/*
 * Carries the configuration store's requests to whichever core part handles them. Each method
 * fetches its part at the moment of the call and holds a reference until it returns. A part that
 * does not exist yet gives a plain false, zero or no action, so the store can call at any stage of
 * the start-up.
 */
#include "app/core/CoreConfigStoreHost.h"

#include <string>

#include "app/core/CoreEventQueue.h"
#include "app/core/CoreParts.h"
#include "app/core/CorePaths.h"
#include "app/core/CoreShutdown.h"
#include "app/core/CoreStatisticsRule.h"
#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/line/LinesManager.h"
#include "media/manager/MediaManager.h"
#include "platform/loginitems/LoginItems.h"
#include "services/upload/StatisticsSender.h"
#include "services/vam/VAMHandler.h"

UniStr CoreConfigStoreHost::getFilePath(int kind) {
    // The store's number for this file is mapped to the one CorePaths uses; other kinds pass
    // through unchanged, so the two numberings must agree for them.
    if (kind == FILE_KIND_SSO_DB) return context_.paths.getFilePath(CorePaths::FILE_SSO);
    return context_.paths.getFilePath(kind);
}

UniStr CoreConfigStoreHost::getProductName() {
    return context_.paths.getProductName();
}

UniStr CoreConfigStoreHost::getCompanyName() {
    return context_.paths.getCompanyName();
}

// The manager works on a copy, so nothing it changes there reaches the caller's values. False
// means either that there is no manager or that it reported failure.
bool CoreConfigStoreHost::initAudioCapture(const CfgParams& values) {
    UniRef<MediaManager> manager = context_.parts.getMediaManager();
    CfgParams copy = values;
    return manager && manager->initAudioCapture(copy, true);
}

bool CoreConfigStoreHost::initAudioPlayback(const CfgParams& values) {
    UniRef<MediaManager> manager = context_.parts.getMediaManager();
    CfgParams copy = values;
    return manager && manager->initAudioPlayback(copy, true);
}

bool CoreConfigStoreHost::initNotifications(const CfgParams& values) {
    UniRef<MediaManager> manager = context_.parts.getMediaManager();
    CfgParams copy = values;
    return manager && manager->initNotificationDevices(copy, true);
}

bool CoreConfigStoreHost::reinitVideoSubsystem(const CfgParams& values) {
    UniRef<MediaManager> manager = context_.parts.getMediaManager();
    CfgParams copy = values;
    return manager && manager->reinitVideoSubsystem(copy, true);
}

bool CoreConfigStoreHost::selectVideoCaptureFormat(int width, int height, int nsPerFrame) {
    UniRef<MediaManager> manager = context_.parts.getMediaManager();
    return manager && manager->selectVideoCaptureFormat(width, height, nsPerFrame);
}

// Rates that arrive during the shut-down or before the SIP handler exists are dropped, not kept
// for later.
void CoreConfigStoreHost::setEndpointCallRates(int rateDL, int rateUL) {
    if (context_.shutdown.isShuttingDown()) return;
    if (const UniRef<EndpointHandler> sip = context_.parts.endpoints.getSip()) {
        sip->setCallRateDL(rateDL);
        sip->setCallRateUL(rateUL);
    }
}

int CoreConfigStoreHost::getNumLines() {
    const std::shared_ptr<LinesManager> lines = context_.parts.lines.get();
    // Zero stands for "no lines manager yet" as well as for a manager without lines.
    return lines != nullptr ? lines->getNumLines() : 0;
}

void CoreConfigStoreHost::postCoreEventText(int kind, const UniStr& parameter) {
    context_.events.post(kind, parameter);
}

void CoreConfigStoreHost::setLoginItem(bool enabled) {
    std::string error;
    // The caller gets no result, so a failure shows only in this warning, with the reason from
    // error.
    if (!LoginItems::setLoginItem(context_.paths.getProductName().c_str(), enabled, &error)) {
        context_.logger->warn("Login item not %s: %s", enabled ? "added" : "removed",
                              error.c_str());
    }
}

void CoreConfigStoreHost::handOverCfgParams(const CfgParams& values) {
    // The two receivers are independent: a missing poller does not keep the sender from being
    // updated.
    if (const std::shared_ptr<VAMHandler> vam = context_.parts.vam.get()) vam->configure(values);
    if (const std::shared_ptr<StatisticsSender> sender = context_.parts.statisticsSender.get()) {
        // The switch is worked out from the core's parts, not from the values argument, so it
        // reflects what those parts hold at this moment.
        sender->setEnabled(CoreStatisticsRule::isSendingEnabled(context_.parts));
    }
}
