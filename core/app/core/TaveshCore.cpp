#include "app/core/TaveshCore.h"

#include <unistd.h>

#include <mutex>

#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/UniSysInfo.h"
#include "base/text/UniStrBuf.h"
#include "calls/conference/ConferenceManager.h"
#include "datastore/callslog/CallSummary.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/recording/CoreCleaner.h"
#include "datastore/recording/RecordedCallList.h"
#include "services/host/CoreIdentity.h"

TaveshCore::TaveshCore(CoreApplication* application)
    : application_(application),
      applicationName_(application != nullptr ? application->getName() : UniStr()),
      buildNumber_(CoreIdentity::BUILD),
      logger_(UniLogger::getLogger(kLoggerName)),
      paths_(logger_),
      storeHost_(*this) {
    logger_->info(
        "Creating TaveshCore for \"%s\" application (v%s build %s). Current process ID is: "
        "\"%s\"",
        applicationName_.c_str(), CoreIdentity::VERSION, buildNumber_.c_str(),
        getProcessId().c_str());
    // The recorded-call workers' list comes with the recordings' playback;
    // until then the cleaner has no worker to remove.
    cleaner_ = std::make_unique<CoreCleaner>(nullptr);
    // Before the stores: their folders carry the product name.
    paths_.loadWhiteLabel();
    createStores();
}

TaveshCore::~TaveshCore() {
    logger_->info("Deleting TaveshCore");
    shuttingDown_ = true;
    releaseStores();
    logger_->info("TaveshCore destroyed. Current process was: \"%s\"", getProcessId().c_str());
}

void TaveshCore::createStores() {
    addressBook_ = UniRef<AddressBook>::adopt(
        new AddressBook(storeHost_, paths_.getFilePath(CorePaths::FILE_CONTACTS)));
    callsLogger_ = UniRef<CallsLogger>::adopt(
        new CallsLogger(storeHost_, paths_.getFilePath(CorePaths::FILE_CALLS_LOG)));
    recordedCalls_ = UniRef<RecordedCallList>::adopt(
        new RecordedCallList(&recordingLines_, paths_.getPath(CorePaths::PATH_REC)));
    conferenceManager_ = std::make_unique<ConferenceManager>();
    callSummary_ = UniRef<CallSummary>::adopt(new CallSummary());
}

// Last made, first released; the cleaner goes last, after every job posted
// to it has run.
void TaveshCore::releaseStores() {
    UniRef<CallSummary> summary;
    UniRef<RecordedCallList> recordings;
    UniRef<CallsLogger> callsLog;
    UniRef<AddressBook> contacts;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        summary = std::move(callSummary_);
        recordings = std::move(recordedCalls_);
        callsLog = std::move(callsLogger_);
        contacts = std::move(addressBook_);
    }
    summary.reset();
    conferenceManager_.reset();
    recordings.reset();
    callsLog.reset();
    contacts.reset();
    cleaner_.reset();
}

UniRef<AddressBook> TaveshCore::getAddressBook() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return addressBook_;
}

UniRef<CallsLogger> TaveshCore::getCallsLogger() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return callsLogger_;
}

UniRef<RecordedCallList> TaveshCore::getRecordedCallList() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return recordedCalls_;
}

UniRef<CallSummary> TaveshCore::getCallSummary() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return callSummary_;
}

UniStr TaveshCore::getVersion() {
    return UniStr(CoreIdentity::VERSION);
}

UniStr TaveshCore::getBuildNumber() {
    return UniStr(CoreIdentity::BUILD);
}

UniStr TaveshCore::getProcessId() {
    UniStrBuf text;
    text.appendFormat("%ld", static_cast<long>(getpid()));
    return UniStr(text);
}

UniStr TaveshCore::getOSDescription() {
    return UniSysInfo::getOSDescription();
}

bool TaveshCore::isOSVersionAtLeast(int major, int minor, int revision) {
    return UniSysInfo::isOSVersionAtLeast(major, minor, revision);
}
