/*
 * Builds the core's data parts in one go, hands them out under a single lock, and releases them in
 * separate steps so that the shut-down can choose the order. Getters return counted references,
 * except for the conference manager, which is a plain pointer. Each release step moves the member
 * out under the lock and lets the object die after the lock is dropped.
 */
#include "app/core/CoreStores.h"

#include "app/core/CorePaths.h"
#include "conference/ConferenceManager.h"
#include "datastore/callslog/CallSummary.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/recording/CoreCleaner.h"
#include "datastore/recording/RecordedCallList.h"

// Covers whatever the shut-down has not released yet; a step already done finds an empty member
// and does nothing. The cleaner goes last here too, because the stores may still post work to it.
CoreStores::~CoreStores() {
    releaseCallSummary();
    destroyConferenceManager();
    releaseDataStores();
    destroyCleaner();
}

void CoreStores::create(DataStoreHost& host, RecordingLines& lines, const CorePaths& paths) {
    // The recorded-call workers' list comes with the recordings' playback;
    // until then the cleaner has no worker to remove.
    auto cleaner = std::make_unique<CoreCleaner>(nullptr);
    auto contacts = UniRef<AddressBook>::adopt(
        new AddressBook(host, paths.getFilePath(CorePaths::FILE_CONTACTS)));
    auto callsLog = UniRef<CallsLogger>::adopt(
        new CallsLogger(host, paths.getFilePath(CorePaths::FILE_CALLS_LOG)));
    auto recordings = UniRef<RecordedCallList>::adopt(
        new RecordedCallList(&lines, paths.getPath(CorePaths::PATH_REC)));
    auto conferences = std::make_unique<ConferenceManager>();
    auto summary = UniRef<CallSummary>::adopt(new CallSummary());
    // The constructors above run without the lock, and the members are then filled together, so a
    // getter sees either none of the parts or all of them. Call this on an empty object: assigning
    // over live stores would release them while the lock is held.
    std::lock_guard<std::mutex> guard(mutex_);
    cleaner_ = std::move(cleaner);
    addressBook_ = std::move(contacts);
    callsLogger_ = std::move(callsLog);
    recordedCalls_ = std::move(recordings);
    conferenceManager_ = std::move(conferences);
    callSummary_ = std::move(summary);
}

UniRef<AddressBook> CoreStores::getAddressBook() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return addressBook_;
}

UniRef<CallsLogger> CoreStores::getCallsLogger() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return callsLogger_;
}

UniRef<RecordedCallList> CoreStores::getRecordedCallList() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return recordedCalls_;
}

UniRef<CallSummary> CoreStores::getCallSummary() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return callSummary_;
}

// The pointer is not counted and the lock ends with the return, so callers must not use it after
// destroyConferenceManager().
ConferenceManager* CoreStores::getConferenceManager() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return conferenceManager_.get();
}

// Released outside the lock: a store's last release joins its thread.
void CoreStores::releaseDataStores() {
    // Declared outside the inner block so that they outlive the guard. They are destroyed in
    // reverse order: recordings, calls log, address book. A store that someone else still
    // references lives on until that reference goes.
    UniRef<AddressBook> contacts;
    UniRef<CallsLogger> callsLog;
    UniRef<RecordedCallList> recordings;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        contacts = std::move(addressBook_);
        callsLog = std::move(callsLogger_);
        recordings = std::move(recordedCalls_);
    }
}

void CoreStores::destroyConferenceManager() {
    std::unique_ptr<ConferenceManager> conferences;
    {
        // The member is empty before the manager's destructor runs, so a getter called during the
        // destruction returns null instead of a dying object.
        std::lock_guard<std::mutex> guard(mutex_);
        conferences = std::move(conferenceManager_);
    }
}

void CoreStores::releaseCallSummary() {
    UniRef<CallSummary> summary;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        summary = std::move(callSummary_);
    }
}

// Last: after every job posted to it has run.
void CoreStores::destroyCleaner() {
    std::unique_ptr<CoreCleaner> cleaner;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        cleaner = std::move(cleaner_);
    }
}
