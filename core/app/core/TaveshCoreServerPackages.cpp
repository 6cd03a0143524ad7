// The core's dispatch of the service's incoming packages (SIP PUBLISH): the
// contacts and call-history packages change the stores, the connection
// reset resets the registrations (after the calls), the instant messages go
// to the core's chat; every other package goes to the application as a raw
// package, and the conferencing one to the conference manager as well.

#include "app/core/CoreEndpointCore.h"
#include "app/core/CoreServerPackages.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
#include "conference/ConferenceManager.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "log/json/JSON_object.h"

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
    if (eventType.view() == CoreChat::kImEventType) {
        onServerInstantMessages(contentType, text);
        return true;
    }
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

void TaveshCore::onServerInstantMessages(const UniStr& contentType, const UniStr& text) {
    if (!contentType.startsWith(CoreServerPackages::JSON_CONTENT_TYPE)) {
        logger_->warn("PUBLISH(eventType[%s]): Wrong contentType[%s]. Ignoring.",
                      CoreChat::kImEventType, contentType.c_str());
        return;
    }
    JSON_object body;
    if (!body.fromString(text)) {
        logger_->warn(
            "PUBLISH(eventType[%s]): Failed to parse contentType[%s] content[%s]. Ignoring.",
            CoreChat::kImEventType, contentType.c_str(), text.c_str());
        return;
    }
    chat_.onServerInstantMessages(body);
}

bool CoreEndpointCore::onPublishReceived(const UniStr& eventType, const UniStr& /*contentType*/,
                                         const UniBody& body, TlcCall* /*call*/) {
    return context_.core.onPublishReceived(eventType, body);
}
