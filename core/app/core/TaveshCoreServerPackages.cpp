// The core's dispatch of the service's incoming packages (SIP PUBLISH): the
// contacts and call-history packages change the stores, the connection
// reset resets the registrations (after the calls); the other packages
// (instant messages, conferencing, the application's raw events) are not
// dispatched here yet and are taken and dropped, as before.

#include "app/core/CoreEndpointCore.h"
#include "app/core/CoreServerPackages.h"
#include "app/core/TaveshCore.h"
#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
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
    CoreServerPackages packages(stores, UniLogger::getLogger("TaveshCore"));
    packages.dispatch(eventType, body.getContentType(), body.getContent());
    return true;
}

bool CoreEndpointCore::onPublishReceived(const UniStr& eventType, const UniStr& /*contentType*/,
                                         const UniBody& body, TlcCall* /*call*/) {
    return context_.core.onPublishReceived(eventType, body);
}
