#pragma once

#include "app/core/CoreContext.h"
#include "app/core/CoreShutdownSteps.h"

class CoreStartup;
class CoreStores;
class DeviceChangeListener;

// The core object's shut-down steps on its real parts (CoreShutdown keeps
// the order). Parts the core does not have yet on this platform are passed
// over: the emulated endpoint handler, the recorded-call workers (made by
// its recordings), the shareable-applications list, and
// call media of the manager's own (a call's media belong to its handler).
//
// Threads: the thread that runs TaveshCore::uninitialize.
class CoreShutdownWork : public CoreShutdownSteps {
public:
    CoreShutdownWork(CoreContext& context, CoreStores& stores, const CoreStartup& startup,
                     DeviceChangeListener& devices)
        : context_(context), stores_(stores), startup_(startup), devices_(devices) {}

    void logOutChat() override;
    void stopSSOFlow() override;
    void releaseCallStatsListeners() override;
    void removeDeviceChangeListener() override;
    void closeCoreEvents() override;
    void uninitEndpoints() override;
    void releaseRecordedCallWorkers() override {}
    void destroyVAMHandler() override;
    void releaseEndpoints() override;
    void releaseStores() override;
    void destroyConferenceManager() override;
    void releaseCallSummaryAndStatisticsSender() override;
    void releaseApplicationList() override {}
    void releaseCallMedia() override {}
    void destroyLines() override;
    void destroyMediaManager() override;
    void restoreScreensaver() override;
    void reapplyAutostart() override;
    void destroyDeviceHandler() override;
    void destroyConfiguration() override;
    void removeStartupFlagFile() override;
    void releaseCoreEventDescriptor() override {}
    void destroyCleaner() override;

private:
    CoreContext& context_;
    CoreStores& stores_;
    const CoreStartup& startup_;
    DeviceChangeListener& devices_;
};
