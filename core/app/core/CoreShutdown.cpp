#include "app/core/CoreShutdown.h"

#include "app/core/CoreShutdownSteps.h"
#include "base/logging/UniLogger.h"

CoreShutdown::CoreShutdown(UniLogger* logger) : logger_(logger) {}

void CoreShutdown::run(CoreShutdownSteps& steps, const char* processId) {
    steps.logOutChat();
    if (shuttingDown_.exchange(true)) return;
    steps.stopSSOFlow();
    logger_->info("Uninitializing TaveshCore");
    steps.releaseCallStatsListeners();
    steps.removeDeviceChangeListener();
    steps.closeCoreEvents();
    steps.uninitEndpoints();
    steps.releaseRecordedCallWorkers();
    steps.destroyVAMHandler();
    steps.releaseEndpoints();
    steps.releaseStores();
    steps.destroyConferenceManager();
    steps.releaseCallSummaryAndStatisticsSender();
    steps.releaseApplicationList();
    steps.releaseCallMedia();
    steps.destroyLines();
    steps.destroyMediaManager();
    steps.restoreScreensaver();
    steps.reapplyAutostart();
    steps.destroyDeviceHandler();
    steps.destroyConfiguration();
    steps.removeStartupFlagFile();
    steps.releaseCoreEventDescriptor();
    logger_->info("TaveshCore uninitialized. Current process was: \"%s\"", processId);
    uninitialized_.store(true);
    steps.destroyCleaner();
}
