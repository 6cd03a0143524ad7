#pragma once

#include "datastore/host/DataStoreHost.h"

class TaveshCore;

// The core object's answers to its data stores: the configuration store's
// values and user settings (the defaults and none before the start-up made
// the store, and once the shut-down began), the core's deployment and its
// address book. The client API is not reached through the stores here.
//
// The stores hold it by reference: the core keeps it alive until the last of
// its stores is released.
class CoreDataStoreHost : public DataStoreHost {
public:
    explicit CoreDataStoreHost(TaveshCore& core) : core_(core) {}

    CfgParams getCfgParams() override;
    UserSettingsParams getUserSettings() override;
    bool isPellamorMode() override;
    DeploymentSettings getDeploymentSettings() override;
    UniRef<AddressBook> getAddressBook() override;
    // False with the reason: there is no configuration store to send through.
    bool prepareClientApiRequest(const char* api, HttpAction& request, UniStr& error) override;
    bool sendClientApiRequest(HttpAction& request, UniStr& index, const HttpResponse*& reply,
                              UniStr& error) override;

private:
    TaveshCore& core_;
};
