/*
 * Builds the core, drives its start and stop, and gives callers guarded access to its parts.
 * Construction wires the hosts and work objects to one context and then creates the stores;
 * initialize and uninitialize hand the staged work to startup_ and shutdown_. The part accessors
 * ask shutdown_ first and answer empty once it has begun, while events and statistics listeners go
 * straight to events_ and statsSlots_. The presentation operations reach a line through
 * getLinesManager, so they too are refused during the shut-down.
 */
#include "app/core/TaveshCore.h"

#include <strings.h>
#include <unistd.h>

#include <utility>

#include "app/core/CoreDeployment.h"
#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/UniSysInfo.h"
#include "base/text/UniStrBuf.h"
#include "calls/controls/CallControls.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "conference/ConferenceManager.h"
#include "datastore/callslog/CallSummary.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/recording/CoreCleaner.h"
#include "datastore/recording/RecordedCallList.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreIdentity.h"

// Members are built in the header's declaration order, whatever the order written here: logger_
// has to stay declared ahead of paths_, startup_ and shutdown_, and context_ ahead of the hosts
// that take it. makeConferenceParts() runs before stores_ and events_ exist. A null application is
// accepted and gives an empty application name.
TaveshCore::TaveshCore(CoreApplication* application)
    : application_(application),
      applicationName_(application != nullptr ? application->getName() : UniStr()),
      buildNumber_(CoreIdentity::BUILD),
      logger_(UniLogger::getLogger(kLoggerName)),
      paths_(logger_),
      startup_(logger_),
      shutdown_(logger_),
      storeHost_(*this),
      recordingLines_(*this),
      conferences_(application, makeConferenceParts()),
      events_(*this),
      context_{*this,       parts_,    paths_,     deployment_,  events_,
               statsSlots_, shutdown_, storeHost_, application_, logger_},
      updateHost_(context_),
      configHost_(context_, updateHost_),
      mediaHost_(context_),
      statisticsHost_(context_),
      vamHost_(context_),
      callCore_(context_),
      endpointProvisioning_(context_),
      endpointCore_(context_, endpointProvisioning_),
      eventsWork_(context_, endpointCore_),
      eventActions_(eventsWork_, parts_.endpoints, logger_),
      deviceListener_(context_),
      startWork_(context_,
                 {configHost_, mediaHost_, callCore_, statisticsHost_, vamHost_, deviceListener_}),
      stopWork_(context_, stores_, startup_, deviceListener_) {
    logger_->info(
        "Creating TaveshCore for \"%s\" application (v%s build %s). Current process ID is: "
        "\"%s\"",
        applicationName_.c_str(), CoreIdentity::VERSION, buildNumber_.c_str(),
        getProcessId().c_str());
    // Before the stores: their folders carry the product name.
    paths_.loadWhiteLabel();
    deployment_ = CoreDeployment::read(logger_);
    stores_.create(storeHost_, recordingLines_, paths_);
    // Attached here because conferences_ is declared before stores_, so there was no manager yet
    // when conferences_ was built.
    if (ConferenceManager* conferences = stores_.getConferenceManager()) {
        conferences_.attach(*conferences);
    }
}

TaveshCore::~TaveshCore() {
    logger_->info("Deleting TaveshCore");
    // Covers an owner that did not call uninitialize itself; after an explicit call this is a
    // second run. In the destructor's body the members are all still alive.
    uninitialize();
    logger_->info("TaveshCore destroyed. Current process was: \"%s\"", getProcessId().c_str());
}

uint64_t TaveshCore::initialize(LogInRequest* request) {
    // Once the shut-down has begun no start-up step runs; the caller gets the last run's mask, or
    // kInitialResult when there was none.
    if (shutdown_.isShuttingDown()) return startup_.getLastResult();
    return startup_.run(startWork_, request);
}

void TaveshCore::uninitialize() {
    // Before anything the overlay draws with goes (the facade among them).
    overlayRefresher_.stop();
    // Ahead of the shut-down, which destroys the media manager that the conference camera manager
    // belongs to.
    clearConferenceCamSource();
    // The process id text is a temporary that lives until this statement ends, so run can use the
    // pointer but must not keep it.
    shutdown_.run(stopWork_, getProcessId().c_str());
}

bool TaveshCore::removeStartupFlagFile() {
    return startWork_.removeStartupFlagFile();
}

UniRef<AddressBook> TaveshCore::getAddressBook() const {
    if (shutdown_.isShuttingDown()) return UniRef<AddressBook>();
    return stores_.getAddressBook();
}

UniRef<CallsLogger> TaveshCore::getCallsLogger() const {
    if (shutdown_.isShuttingDown()) return UniRef<CallsLogger>();
    return stores_.getCallsLogger();
}

UniRef<RecordedCallList> TaveshCore::getRecordedCallList() const {
    if (shutdown_.isShuttingDown()) return UniRef<RecordedCallList>();
    return stores_.getRecordedCallList();
}

UniRef<CallSummary> TaveshCore::getCallSummary() const {
    if (shutdown_.isShuttingDown()) return UniRef<CallSummary>();
    return stores_.getCallSummary();
}

// A plain pointer to the manager the stores own: unlike the reference-holding accessors, it does
// not keep the object alive for the caller.
ConferenceManager* TaveshCore::getConferenceManager() const {
    if (shutdown_.isShuttingDown()) return nullptr;
    return stores_.getConferenceManager();
}

std::shared_ptr<TaveshCfg> TaveshCore::getCfg() const {
    if (shutdown_.isShuttingDown()) return nullptr;
    return parts_.config.get();
}

std::shared_ptr<LinesManager> TaveshCore::getLinesManager() const {
    if (shutdown_.isShuttingDown()) return nullptr;
    return parts_.lines.get();
}

UniRef<MediaManager> TaveshCore::getMediaManager() const {
    if (shutdown_.isShuttingDown()) return UniRef<MediaManager>();
    return parts_.getMediaManager();
}

bool TaveshCore::postCoreEvent(int kind, const UniStr& parameter) {
    return events_.post(kind, parameter);
}

bool TaveshCore::postCoreEventText(int kind, const char* parameter) {
    // A null parameter is posted as an empty text.
    return events_.post(kind, UniStr(parameter != nullptr ? parameter : ""));
}

bool TaveshCore::postCoreTask(std::function<void()> task) {
    return events_.postTask(std::move(task));
}

bool TaveshCore::postEndpointCredentials(EndpointHandler* handler, bool success, const UniStr& user,
                                         const UniStr& password) {
    return events_.postCredentials(handler, success, user, password);
}

void TaveshCore::setCallStatsListener(CallStatsMonitorListener* listener, int index) {
    statsSlots_.set(listener, index);
}

UniRef<CallStatsMonitorListener> TaveshCore::getCallStatsListener(int index) const {
    return statsSlots_.get(index);
}

namespace {

// The caller's share keeps the lines alive during the lookup. The controller's reference is
// dropped on return, and the handler's own reference goes to the caller.
UniRef<CallHandler> primaryCallOf(const std::shared_ptr<LinesManager>& lines, int line) {
    if (lines == nullptr) return UniRef<CallHandler>();
    const UniRef<LineController> controller = lines->getLineController(line);
    if (!controller) return UniRef<CallHandler>();
    return controller->getCallHandler();
}

}  // namespace

bool TaveshCore::openPresentationChannel(int line) {
    const UniRef<CallHandler> call = primaryCallOf(getLinesManager(), line);
    if (!call) return false;
    // True says that a call was found and asked, not that the token was granted.
    call->requestPresentationToken();
    return true;
}

bool TaveshCore::endPresentation(int line) {
    const UniRef<CallHandler> call = primaryCallOf(getLinesManager(), line);
    if (!call) return false;
    call->getControls().endPresentation(true);
    return true;
}

bool TaveshCore::isLegacyPresentationMode() const {
    // Read from parts_ directly, not through getCfg, so the flag still answers during the
    // shut-down for as long as the store is held.
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr && config->isRFC4796PresentationMode();
}

bool TaveshCore::isCarrierEdition() const {
    // The name is fetched on each call, so the answer follows a later loadWhiteLabel; "TAVESH
    // CARRIER" matches too.
    return strcasecmp(paths_.getProductName().c_str(), kCarrierEditionProductName) == 0;
}

UniStr TaveshCore::getVersion() {
    return UniStr(CoreIdentity::VERSION);
}

UniStr TaveshCore::getBuildNumber() {
    return UniStr(CoreIdentity::BUILD);
}

UniStr TaveshCore::getProcessId() {
    UniStrBuf text;
    // The cast makes the argument match %ld whatever width pid_t has.
    text.appendFormat("%ld", static_cast<long>(getpid()));
    return UniStr(text);
}

UniStr TaveshCore::getOSDescription() {
    return UniSysInfo::getOSDescription();
}

bool TaveshCore::isOSVersionAtLeast(int major, int minor, int revision) {
    return UniSysInfo::isOSVersionAtLeast(major, minor, revision);
}
