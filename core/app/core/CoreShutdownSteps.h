#pragma once

// The work of each shut-down step, as the ordered shut-down (CoreShutdown)
// calls it: the core object tears its real parts down, the tests give a
// fake that records the order. Each step does nothing for a part that does
// not exist, and clears its pointer right after the part is gone, so that a
// later access finds nothing.
//
// Called on the thread that runs TaveshCore::uninitialize.
class CoreShutdownSteps {
public:
    // 1: every call, also after the first.
    virtual void logOutChat() = 0;
    // 3: the single-sign-on flow's queue, when a configuration exists.
    virtual void stopSSOFlow() = 0;
    // 5: both call-statistics listener slots emptied.
    virtual void releaseCallStatsListeners() = 0;
    // 6: the core leaves the device handler's listeners.
    virtual void removeDeviceChangeListener() = 0;
    // 7: the core's own event listeners go; returns only once no core event
    // is being handled.
    virtual void closeCoreEvents() = 0;
    // 8: the SIP endpoint handler, then the emulated one, uninitialised.
    virtual void uninitEndpoints() = 0;
    // 9: the recorded-call workers, first to last, then their list.
    virtual void releaseRecordedCallWorkers() = 0;
    // 10.
    virtual void destroyVAMHandler() = 0;
    // 11: the SIP and the emulated endpoint handlers.
    virtual void releaseEndpoints() = 0;
    // 12: the address book, the calls logger and the recordings list.
    virtual void releaseStores() = 0;
    // 13: listener detached, the two conference listeners, the manager.
    virtual void destroyConferenceManager() = 0;
    // 14.
    virtual void releaseCallSummaryAndStatisticsSender() = 0;
    // 15: the shareable-applications list and its refresh timer.
    virtual void releaseApplicationList() = 0;
    // 16.
    virtual void releaseCallMedia() = 0;
    // 17.
    virtual void destroyLines() = 0;
    // 18.
    virtual void destroyMediaManager() = 0;
    // 19.
    virtual void restoreScreensaver() = 0;
    // 20: only when the configuration became available and still exists.
    virtual void reapplyAutostart() = 0;
    // 21: the process-wide handler cleared first.
    virtual void destroyDeviceHandler() = 0;
    // 22.
    virtual void destroyConfiguration() = 0;
    // 23: the flag file removed, then deleted once more.
    virtual void removeStartupFlagFile() = 0;
    // 24.
    virtual void releaseCoreEventDescriptor() = 0;
    // 27.
    virtual void destroyCleaner() = 0;

protected:
    ~CoreShutdownSteps() = default;
};
