// A core link for the data stores' fuzz targets: default configuration
// values (the service's client-API version set per run), no address book, no
// client API (every request fails to prepare), loggers quiet.
#pragma once

#include "base/object/UniRef.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/host/DataStoreHost.h"
#include "log/json/JSON_array.h"

namespace fuzz_support {

class QuietDataStoreHost : public DataStoreHost {
public:
    QuietDataStoreHost() { values.SIP_alias = "me@fuzz.example"; }

    // The service announces "v1.0" .. "v1.<highest>".
    void setApiVersion(int highest) {
        values.clientApiVersions.clear();
        for (int v = 0; v <= highest; ++v) {
            UniStr name("v1.");
            name += v;
            values.clientApiVersions.addString(name);
        }
    }

    CfgParams getCfgParams() override { return values; }
    UserSettingsParams getUserSettings() override { return settings; }
    UniStr getSipAlias() override { return values.SIP_alias; }
    bool isPellamorMode() override { return false; }
    DeploymentSettings getDeploymentSettings() override { return deployment; }
    UniRef<AddressBook> getAddressBook() override { return UniRef<AddressBook>(); }
    bool prepareClientApiRequest(const char*, HttpAction&, UniStr& error) override {
        error = "no client API in the fuzz target";
        return false;
    }
    bool sendClientApiRequest(HttpAction&, UniStr&, const HttpResponse*& reply,
                              UniStr& error) override {
        reply = nullptr;
        error = "no client API in the fuzz target";
        return false;
    }

    CfgParams values;
    UserSettingsParams settings;
    DeploymentSettings deployment;
};

}  // namespace fuzz_support
