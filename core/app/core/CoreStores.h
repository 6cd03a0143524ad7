#pragma once

#include <memory>
#include <mutex>

#include "base/object/UniRef.h"

class AddressBook;
class CallSummary;
class CallsLogger;
class ConferenceManager;
class CoreCleaner;
class CorePaths;
class DataStoreHost;
class RecordedCallList;
class RecordingLines;

// The parts the core builds at construction, before any configuration: the
// address book ("contacts.db"), the calls log ("log.db"), the recordings
// list (the "rec" folder), the conference manager, the call summary and the
// recordings cleaner. The stores and the summary are counted: a caller gets
// a reference of its own, or null once released. The shut-down releases
// them in its own steps (stores, then conference manager, then summary; the
// cleaner last).
//
// Threads: made and released on the thread that makes and stops the core;
// the getters are safe from any thread (one lock).
class CoreStores {
public:
    CoreStores() = default;
    ~CoreStores();
    CoreStores(const CoreStores&) = delete;
    CoreStores& operator=(const CoreStores&) = delete;

    // host and lines outlive the stores.
    void create(DataStoreHost& host, RecordingLines& lines, const CorePaths& paths);

    UniRef<AddressBook> getAddressBook() const;
    UniRef<CallsLogger> getCallsLogger() const;
    UniRef<RecordedCallList> getRecordedCallList() const;
    UniRef<CallSummary> getCallSummary() const;
    ConferenceManager* getConferenceManager() const;

    void releaseDataStores();
    void destroyConferenceManager();
    void releaseCallSummary();
    void destroyCleaner();

private:
    mutable std::mutex mutex_;
    UniRef<AddressBook> addressBook_;
    UniRef<CallsLogger> callsLogger_;
    UniRef<RecordedCallList> recordedCalls_;
    std::unique_ptr<ConferenceManager> conferenceManager_;
    UniRef<CallSummary> callSummary_;
    std::unique_ptr<CoreCleaner> cleaner_;
};
