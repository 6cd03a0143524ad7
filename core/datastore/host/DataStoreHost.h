#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "services/host/DeploymentSettings.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

class AddressBook;
class HttpAction;
class HttpResponse;

// What the data stores and the calls-log entries ask of the core object that
// owns them: copies of the configuration values and user settings, how the
// core is deployed and addressed, the client-API requests of the
// configuration store, and the core's address book (a calls-log entry looks
// its far end up there for its JSON form). The core object implements it;
// tests use fakes that script the client API.
//
// Called from whichever thread runs a store operation: the JSON workers, the
// core's event handling, the address book's loader threads, the calls
// logger's thread. Implementations copy under their own locks and never call
// back into a store.
class DataStoreHost {
public:
    virtual ~DataStoreHost() = default;

    // A copy of the configuration store's current values (defaults when
    // there is no store), and of the user settings.
    virtual CfgParams getCfgParams() = 0;
    virtual UserSettingsParams getUserSettings() = 0;
    // The account's own SIP address ("curSIP_alias"); lookups and calls-log
    // entries read it often, so a host may answer it without copying the
    // whole record.
    virtual UniStr getSipAlias() { return getCfgParams().SIP_alias; }

    // Provisioning found the Pellamor addressing.
    virtual bool isPellamorMode() = 0;
    virtual DeploymentSettings getDeploymentSettings() = 0;

    // The core's address book, or none (before it exists, while shutting down).
    virtual UniRef<AddressBook> getAddressBook() = 0;

    // The configuration store's client-API requests: prepare sets the
    // carrier's client-API URL, its certificate, "api" and "userLogin" and
    // keep-alive; send adds a non-empty index as "index", sends with the
    // 10 s time-out and checks the reply ("res", "errorCode",
    // "errorDescription", the returned "index", which replaces a request
    // index "-1" or "_new_"). reply points at the request's response (owned
    // by the request) or is null when none arrived; error receives the
    // reason of a failure.
    virtual bool prepareClientApiRequest(const char* api, HttpAction& request, UniStr& error) = 0;
    virtual bool sendClientApiRequest(HttpAction& request, UniStr& index,
                                      const HttpResponse*& reply, UniStr& error) = 0;
};
