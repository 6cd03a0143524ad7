#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

class AddressBook;
class CallsLogger;
class DataStoreHost;
class JSON_object;
class UniLogger;

// The stores and values the dispatch of the service's packages changes and
// reads: the core object's, or a test's.
class ServerPackageStores {
public:
    virtual ~ServerPackageStores() = default;
    virtual UniRef<AddressBook> getAddressBook() = 0;
    virtual UniRef<CallsLogger> getCallsLogger() = 0;
    virtual CfgParams getCfgParams() = 0;
    virtual UserSettingsParams getUserSettings() = 0;
    // What a calls-log entry read from a package refers to (may be null).
    virtual DataStoreHost* getStoreHost() = 0;
    // The service asks the registrations to be reset: at once without calls,
    // else once the last call has ended.
    virtual void requestConnectionReset() = 0;
};

// The incoming SIP PUBLISH packages of the service that change the core's
// stores or the registrations:
//
//   event type             content type            body
//   "x-tavesh-contacts"    "application/json"...   {"event": "contactNotification" |
//                                                  "favoriteNotification", "details": [...]}
//                                                  or {"command": ..., "result": ...}
//   "x-tavesh-callhistory" "application/json"...   {"event": "historyEntryNotification",
//                                                  "details": [...]}
//   "x-tavesh-reset-connection" "application/json"... {"reason": text} (read, not used)
//
// A wrong content type, text that is not one JSON object, unsupported
// events, commands and notification types and missing members are logged
// as warnings and ignored; nothing is answered to the service. Every other
// event type is not this dispatch's (dispatch answers false for it).
//
// Who may send: the SIP layer hands on a service package only from the
// registrar or outbound proxy the endpoint is registered through, and
// answers any other sender 403, so the packages here are the service's own.
// Without a registrar (standalone) no package arrives.
//
// Threads: the call-control endpoint's thread; the stores lock their own
// tables.
class CoreServerPackages {
public:
    static constexpr const char* CONTACTS = "x-tavesh-contacts";
    static constexpr const char* CALL_HISTORY = "x-tavesh-callhistory";
    static constexpr const char* RESET_CONNECTION = "x-tavesh-reset-connection";
    static constexpr const char* JSON_CONTENT_TYPE = "application/json";

    CoreServerPackages(ServerPackageStores& stores, UniLogger* logger)
        : stores_(stores), logger_(logger) {}

    // True when the event type is one of this dispatch's (handled, whatever
    // the body held).
    bool dispatch(const UniStr& eventType, const UniStr& contentType, const UniStr& text);

    void onContacts(const JSON_object& body);
    void onCallHistory(const JSON_object& body);

private:
    void onContactNotifications(const JSON_object& body);
    void onFavoriteNotifications(const JSON_object& body);
    void onContactsCommand(const JSON_object& body, const UniStr& event);

    ServerPackageStores& stores_;
    UniLogger* logger_;
};
