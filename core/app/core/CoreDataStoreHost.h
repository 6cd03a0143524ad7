#pragma once

#include "datastore/host/DataStoreHost.h"

class TaveshCore;

// The core object's answers to its data stores. Until the start-up has made
// the configuration store, the stores see the configuration's defaults, no
// user settings, a standalone deployment and no client API; the address book
// is the core's own.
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
