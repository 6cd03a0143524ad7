// The core's dispatch of the service's incoming packages (SIP PUBLISH): the
// contacts and call-history packages change the stores, the connection
// reset resets the registrations (after the calls); every other package but
// the instant messages (which wait for the core's chat) goes to the
// application as a raw package, and the conferencing one to the conference
// manager as well.

#include "app/core/CoreEndpointCore.h"
#include "app/core/CoreServerPackages.h"
#include "app/core/TaveshCore.h"
#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
#include "conference/ConferenceManager.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"

namespace {

// The core object's stores and values for the dispatch.
class CorePackageStores final : public ServerPackageStores {
public:
    explicit CorePackageStores(TaveshCore& core) : core_(core) {}
    UniRef<AddressBook> getAddressBook() override { return core_.getAddressBook(); }
    UniRef<CallsLogger> getCallsLogger() override { return core_.getCallsLogger(); }
    CfgParams getCfgParams() override { return core_.getCfgParams(); }
    UserSettingsParams getUserSettings() override { return core_.getUserSettings(); }
    DataStoreHost* getStoreHost() override { return &core_.getDataStoreHost(); }
    void requestConnectionReset() override { core_.requestConnectionReset(); }

private:
    TaveshCore& core_;
};

}  // namespace

bool TaveshCore::onPublishReceived(const UniStr& eventType, const UniBody& body) {
    CorePackageStores stores(*this);
    CoreServerPackages packages(stores, logger_);
    const UniStr contentType = body.getContentType();
    const UniStr text = body.getContent();
    if (packages.dispatch(eventType, contentType, text)) return true;
    // Instant messages through the service wait for the core's chat; they
    // are taken and dropped, never handed on as raw packages.
    if (eventType.view() == "x-tavesh-im") return true;
    logger_->info(
        "PUBLISH(eventType[%s]): no pre processing required for eventType. Passing to "
        "application.",
        eventType.c_str());
    // Our endpoint hands no values of its own with a package: 0 for both.
    if (application_ == nullptr || !application_->onRawEvent(0, eventType, text, 0))
        logger_->warn("PUBLISH(eventType[%s]): error processing publish, event.",
                      eventType.c_str());
    if (eventType.view() == "x-tavesh-conferencing") {
        if (ConferenceManager* manager = getConferenceManager())
            manager->processConferenceMessage(text);
    }
    return true;
}

bool CoreEndpointCore::onPublishReceived(const UniStr& eventType, const UniStr& /*contentType*/,
                                         const UniBody& body, TlcCall* /*call*/) {
    return context_.core.onPublishReceived(eventType, body);
}
