#include "app/core/CoreDataStoreHost.h"

#include "app/core/TaveshCore.h"
#include "datastore/contact/AddressBook.h"

namespace {
constexpr const char* kNoConfigurationStore = "no configuration store";
}

CfgParams CoreDataStoreHost::getCfgParams() {
    return CfgParams();
}

UserSettingsParams CoreDataStoreHost::getUserSettings() {
    return UserSettingsParams();
}

bool CoreDataStoreHost::isPellamorMode() {
    return false;
}

DeploymentSettings CoreDataStoreHost::getDeploymentSettings() {
    return DeploymentSettings();
}

UniRef<AddressBook> CoreDataStoreHost::getAddressBook() {
    return core_.getAddressBook();
}

bool CoreDataStoreHost::prepareClientApiRequest(const char* /*api*/, HttpAction& /*request*/,
                                                UniStr& error) {
    error = kNoConfigurationStore;
    return false;
}

bool CoreDataStoreHost::sendClientApiRequest(HttpAction& /*request*/, UniStr& /*index*/,
                                             const HttpResponse*& reply, UniStr& error) {
    reply = nullptr;
    error = kNoConfigurationStore;
    return false;
}
