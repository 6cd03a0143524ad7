/*
 * Answers the data stores from the core's current configuration and address book. Each
 * configuration getter asks the core again instead of keeping a pointer, and its local shared
 * pointer keeps the store alive through the call. Without a store the getters return default-made
 * values or false, so callers need no null check.
 */
#include "app/core/CoreDataStoreHost.h"

#include "app/core/TaveshCore.h"
#include "datastore/contact/AddressBook.h"
#include "services/config/TaveshCfg.h"

namespace {
constexpr const char* kNoConfigurationStore = "no configuration store";
}

CfgParams CoreDataStoreHost::getCfgParams() {
    const std::shared_ptr<TaveshCfg> config = core_.getCfg();
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

UserSettingsParams CoreDataStoreHost::getUserSettings() {
    const std::shared_ptr<TaveshCfg> config = core_.getCfg();
    return config != nullptr ? config->getUserSettings() : UserSettingsParams();
}

bool CoreDataStoreHost::isPellamorMode() {
    const std::shared_ptr<TaveshCfg> config = core_.getCfg();
    return config != nullptr && config->isPellamorMode();
}

DeploymentSettings CoreDataStoreHost::getDeploymentSettings() {
    return core_.getDeploymentSettings();
}

UniRef<AddressBook> CoreDataStoreHost::getAddressBook() {
    return core_.getAddressBook();
}

// The request is left untouched; the reason in error is the only output.
bool CoreDataStoreHost::prepareClientApiRequest(const char* /*api*/, HttpAction& /*request*/,
                                                UniStr& error) {
    error = kNoConfigurationStore;
    return false;
}

bool CoreDataStoreHost::sendClientApiRequest(HttpAction& /*request*/, UniStr& /*index*/,
                                             const HttpResponse*& reply, UniStr& error) {
    // Cleared so that the caller cannot go on with a pointer from an earlier reply; index is not
    // written.
    reply = nullptr;
    error = kNoConfigurationStore;
    return false;
}
