#pragma once

#include "base/text/UniStr.h"

// What client authentication asks of the endpoint's listener in call
// control: credentials for a realm (the user may be asked and may take time;
// client authentication calls from its own thread) and the outcome of each
// answered challenge. Without a listener the configured account credentials
// are used.
class SIPAuthListener {
public:
    // user holds the known user name on entry and may be changed; password
    // and domain are filled in (domain may stay empty). retry is true when
    // the previous answer for this realm was refused. False when the user
    // cancels.
    virtual bool onCredentialsRequest(const UniStr& realm, UniStr& user, UniStr& password,
                                      UniStr& domain, bool retry) = 0;
    // A request sent again with credentials for the realm ended: success when
    // it was not challenged again for the same realm.
    virtual void onAuthenticationResult(const UniStr& realm, bool success) = 0;

protected:
    ~SIPAuthListener() = default;
};
