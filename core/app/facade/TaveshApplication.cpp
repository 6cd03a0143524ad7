#include "app/facade/TaveshApplication.h"

#include <unistd.h>

#include <cstdlib>

#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/facade/SingleInstanceMarker.h"
#include "app/facade/SleepWakeRegistration.h"
#include "base/container/UniRecord.h"
#include "base/container/UniTable.h"
#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/time/UniTimer.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/recording/RecordedCallList.h"

namespace {

const char* osEventName(int event) {
    switch (event) {
        case 0:
            return "OS_EVT_SUSPEND";
        case 1:
            return "OS_EVT_RESUME";
        default:
            return "unknown";
    }
}

}  // namespace

TaveshApplication::TaveshApplication(const UniStr& name)
    : logger_(UniLogger::getLogger(kLoggerName)), name_(name) {
    sharingPort_ = makeSharingPort(*this);
    sharing_ = std::make_unique<ApplicationSharing>(*sharingPort_, logger_);
    core_ = std::make_unique<TaveshCore>(this);
    fifoPath_ = buildFifoPath();
    marker_ = std::make_unique<SingleInstanceMarker>(logger_, fifoPath_, core_->getProductName());
}

TaveshApplication::~TaveshApplication() {
    destroyCore();
    tableListeners_.clear();
    sleepWake_.reset();
    marker_.reset();
    logger_->info("Application terminated.");
}

void TaveshApplication::destroyCore() {
    if (core_ == nullptr) return;
    logger_->info("Destroying.");
    // Before the core: a late sleep report must not meet a core half gone.
    unregisterSleepWakeCallback();
    core_.reset();
}

void TaveshApplication::addCommandLineOptions(UniCmdLineOptions& options) {
    options.addOption("minimized", 0, "Start minimized");
    options.addOption("caprgb", 0, "Force capture source in RGB mode");
}

void TaveshApplication::logCommandLine(int argc, char** argv) const {
    logger_->debug("Commandline has %d item%s", argc, argc == 1 ? "" : "s");
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        logger_->debug("  Commandline parameter #%d:\"%s\"", i, argv[i] != nullptr ? argv[i] : "");
    }
}

bool TaveshApplication::start(int argc, char** argv) {
    if (argc < 0) argc = 0;
    logCommandLine(argc, argv);
    addCommandLineOptions(options_);
    if (argv != nullptr) options_.parse(argc, argv);
    if (!marker_->check(argc, argv,
                        [this](bool found) { return isMultipleInstanceAllowed(found); })) {
        return false;
    }
    marker_->mark();
    registerSleepWakeCallback();
    return true;
}

void TaveshApplication::stop() {
    logger_->debug("TaveshApplication::%s()", "stop");
    // The core goes down while this instance still holds the marker, so a
    // new instance cannot start beside a core that is still shutting down.
    core_->uninitialize();
    marker_->unmark();
    unregisterSleepWakeCallback();
    logger_->info("Application stopped.");
}

uint64_t TaveshApplication::initialize() {
    return core_->initialize();
}

bool TaveshApplication::uninitialize() {
    core_->uninitialize();
    return true;
}

int TaveshApplication::getFifoDescriptor() const {
    return marker_->getDescriptor();
}

bool TaveshApplication::registerSleepWakeCallback() {
    logger_->info("Registering OS sleep/wake callback.");
    if (sleepWake_ != nullptr) {
        logger_->error("OS sleep/wake callback already registered.");
        return false;
    }
    sleepWake_ =
        std::make_unique<SleepWakeRegistration>([this](int event) { notifyOSEvent(event); });
    if (!sleepWake_->open(core_->getProductName().c_str())) {
        logger_->error("Cannot register OS sleep/wake callback: IORegisterForSystemPower failed.");
        logger_->info("Sleep and wake are not followed: %s", sleepWake_->getError().c_str());
        return false;
    }
    logger_->info("OS sleep/wake callback registered.");
    return true;
}

bool TaveshApplication::unregisterSleepWakeCallback() {
    if (sleepWake_ == nullptr) return false;
    logger_->info("Unregistering OS sleep/wake callback.");
    const bool registered = sleepWake_->isOpen();
    sleepWake_->close();
    sleepWake_.reset();
    if (!registered) {
        logger_->error(
            "Cannot unregister OS sleep/wake callback: IORegisterForSystemPower failed.");
        return false;
    }
    logger_->info("OS sleep/wake callback unregistered.");
    return true;
}

void TaveshApplication::notifyOSEvent(int event) {
    logger_->info("Received OS event %s (%d).", osEventName(event), event);
    onOSEvent(event);
}

UniRef<UniTable> TaveshApplication::getTable(const UniStrAbstract& name) {
    if (UniTable* own = findTable(name)) return UniRef<UniTable>::adopt(own);
    if (name == "address_book") return UniRef<UniTable>(core_->getAddressBook().get());
    if (name == "calls_log") return UniRef<UniTable>(core_->getCallsLogger().get());
    if (name == "recorded_calls") return UniRef<UniTable>(core_->getRecordedCallList().get());
    if (name == kApplicationListTable)
        return UniRef<UniTable>(core_->getApplicationList(false).get());
    return UniRef<UniTable>();
}

UniRef<UniRecord> TaveshApplication::getRecordCopy(const UniStrAbstract& name, const void* key) {
    UniRef<UniTable> table = getTable(name);
    if (!table) return UniRef<UniRecord>();
    UniRef<UniRecord> found = UniRef<UniRecord>::adopt(table->find(key));
    if (!found) return UniRef<UniRecord>();
    return UniRef<UniRecord>::adopt(found->cloneWithKey());
}

UniRef<UniRecord> TaveshApplication::createRecord(const UniStrAbstract& name) {
    if (UniRecord* own = newRecord(name)) return UniRef<UniRecord>::adopt(own);
    if (name == "address_book") return UniRef<UniRecord>::adopt(new Contact());
    return UniRef<UniRecord>();
}

UniStrList TaveshApplication::getTableListeners(const UniStrAbstract& name) const {
    return tableListeners_.get(name);
}

void TaveshApplication::addTableListener(const UniStrAbstract& name,
                                         const UniStrAbstract& listener) {
    tableListeners_.add(name, listener);
}

void TaveshApplication::removeTableListener(const UniStrAbstract& name,
                                            const UniStrAbstract& listener) {
    // The last listener of the shareable-applications list releases it.
    tableListeners_.remove(name, listener);
    if (name == kApplicationListTable && tableListeners_.get(name).isEmpty())
        core_->releaseApplicationList();
}

bool TaveshApplication::releaseTable(const UniStrAbstract& name) {
    if (name == kApplicationListTable) return core_->releaseApplicationList();
    return false;
}

UniStr TaveshApplication::buildFifoPath() const {
    UniStrBuf path;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        path.append(runtime);
        if (path.length() > 0 && path.c_str()[path.length() - 1] != '/') path.append('/');
    } else {
        path.append("/tmp/");
    }
    path.append(FIFO_PREFIX);
    path.append(core_->getProductName());
    path.append(FIFO_INFIX);
    path.appendFormat("%u", static_cast<unsigned>(getuid()));
    return UniStr(path);
}

UniStr TaveshApplication::getBundleResourcePath(const char* name) {
    return CorePaths::getBundleResourcePath(name);
}

void TaveshApplication::onEvent(EvEvent* event) {
    if (event == nullptr || event->getDescriptor() == nullptr) return;
    if (event->getDescriptor()->getId() != UniTimerEvDesc::kId) return;
    onTimer(static_cast<UniTimer*>(event->getSource()));
}
