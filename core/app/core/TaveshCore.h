#pragma once

#include <cstdint>
#include <memory>

#include "app/core/CoreDataStoreHost.h"
#include "app/core/CorePaths.h"
#include "app/core/CorePlatformChecks.h"
#include "app/core/CoreRecordingLines.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class AddressBook;
class CallSummary;
class CallsLogger;
class ConferenceManager;
class CoreApplication;
class CoreCleaner;
class RecordedCallList;
class UniLogger;

// The one object that holds the core together. The application facade makes
// exactly one, passing itself as the application the core reports to, and
// destroys it with itself; a new start of the interface makes a new facade
// and with it a new core.
//
// The constructor builds only what needs no configuration: the white-label
// names first (the stores' folders carry the product name), then the address
// book ("contacts.db"), the calls log ("log.db"), the recordings list (the
// "rec" folder), the conference manager and the call summary, and the
// recordings cleaner. The configuration, lines, media manager, device
// handler and services come with the resumable start-up.
//
// Ownership: the stores and the call summary are counted references the
// core releases; the conference manager and the cleaner are owned. The
// stores ask the core through its data-store host, which outlives them.
//
// Threads: made and destroyed on the thread that makes or destroys the
// facade. The mutex guards the members the interface changes at run time;
// the stores lock themselves.
class TaveshCore {
public:
    static constexpr const char* kLoggerName = "TaveshCore";
    // The result of the start-up before it ever ran, and its completion mask.
    static constexpr uint64_t kInitialResult = 1;

    explicit TaveshCore(CoreApplication* application);
    ~TaveshCore();
    TaveshCore(const TaveshCore&) = delete;
    TaveshCore& operator=(const TaveshCore&) = delete;

    // "9.15.375", "375".
    static UniStr getVersion();
    static UniStr getBuildNumber();
    // The process id as decimal text.
    static UniStr getProcessId();
    static UniStr getOSDescription();

    // The start-up's platform checks (they log what they find).
    UniStr checkDevice() const { return CorePlatformChecks(logger_).checkDevice(); }
    bool checkOperatingSystem() const { return CorePlatformChecks(logger_).checkOperatingSystem(); }
    bool checkCPU() const { return CorePlatformChecks(logger_).checkCPU(); }
    bool checkTimersPrecision() const { return CorePlatformChecks(logger_).checkTimersPrecision(); }
    bool initIPP() const { return CorePlatformChecks(logger_).initIPP(); }
    // Whether the kernel's version, as one number, is at least this one.
    static bool isOSVersionAtLeast(int major, int minor, int revision);
    // False in this build: video stays at 30 frames per second and 720p.
    static bool isHighEndVideoEnabled() { return false; }

    CoreApplication* getApplication() const { return application_; }
    const UniStr& getApplicationName() const { return applicationName_; }

    // The white-label names and the core's folders and files.
    UniStr getCompanyName() const { return paths_.getCompanyName(); }
    UniStr getProductName() const { return paths_.getProductName(); }
    UniStr getSkinProductName() const { return paths_.getSkinProductName(); }
    UniStr getSkinName() const { return paths_.getSkinName(); }
    UniPath getPath(int kind) const { return paths_.getPath(kind); }
    UniStr getFileName(int kind) const { return paths_.getFileName(kind); }
    UniStr getFilePath(int kind) const { return paths_.getFilePath(kind); }

    // The data stores with a reference for the caller; null once released.
    UniRef<AddressBook> getAddressBook() const;
    UniRef<CallsLogger> getCallsLogger() const;
    UniRef<RecordedCallList> getRecordedCallList() const;
    UniRef<CallSummary> getCallSummary() const;
    ConferenceManager* getConferenceManager() const { return conferenceManager_.get(); }

    // The start-up's state: the last result mask and
    // which steps completed.
    uint64_t getLastResult() const { return lastResult_; }
    uint32_t getCompletionMask() const { return completionMask_; }
    bool isShuttingDown() const { return shuttingDown_; }
    bool isUninitialized() const { return uninitialized_; }
    bool isLocalPTZControlByDevice() const { return localPTZControlByDevice_; }

private:
    void createStores();
    void releaseStores();

    CoreApplication* application_;
    UniStr applicationName_;
    UniStr buildNumber_;
    UniLogger* logger_;
    CorePaths paths_;
    uint64_t lastResult_ = kInitialResult;
    uint32_t completionMask_ = 0;
    bool lastStartupFailed_ = false;
    mutable UniMutex mutex_;
    // Before the stores: they ask it until their last release.
    CoreDataStoreHost storeHost_;
    CoreRecordingLines recordingLines_;
    UniRef<AddressBook> addressBook_;
    UniRef<CallsLogger> callsLogger_;
    UniRef<RecordedCallList> recordedCalls_;
    std::unique_ptr<ConferenceManager> conferenceManager_;
    UniRef<CallSummary> callSummary_;
    bool shuttingDown_ = false;
    bool uninitialized_ = false;
    bool localAddressValid_ = false;
    std::unique_ptr<CoreCleaner> cleaner_;
    bool connectionResetPending_ = false;
    bool localPTZControlByDevice_ = true;
};
