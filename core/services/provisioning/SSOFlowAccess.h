#pragma once

#include "base/text/UniStr.h"

// The single-sign-on flow's login-type cache: which login types the account
// of an e-mail address supports at a carrier server, and where its login
// page is.
struct SSOLoginTypeInfo {
    bool valid = false;
    UniStr loginServiceURL;
    // The server's "loginSupportType" (2 stored as 1); -1 unknown.
    int loginType = -1;
    UniStr email;
    UniStr serverName;
};

// The login cookie the flow holds.
struct SSOCookieDetails {
    UniStr cookie;
    UniStr expires;
    UniStr email;
    bool valid = false;
};

// What the provisioning exchange asks of the single-sign-on flow: the login
// type of an account, the held cookie, and forgetting a cookie that the
// carrier server refused. The flow implements it; tests put a fake in its
// place. Called on the provisioning caller's thread while the flow's own
// threads run: the implementation guards what it hands out.
class SSOFlowAccess {
public:
    // Results of fetchLoginType.
    static constexpr int FETCH_OK = 0;
    static constexpr int FETCH_SERVER_ERROR = -1;  // "errorNumber" 500
    static constexpr int FETCH_CANNOT_CONNECT = -4;
    static constexpr int FETCH_FAILED = -5;

    virtual ~SSOFlowAccess() = default;

    // The login type of the e-mail address at the server (asked at
    // serverAddress, whose certificate must carry serverName), from the
    // cache or an e-mail check. loginType -1 unless FETCH_OK; error names the
    // proxy problem of FETCH_CANNOT_CONNECT.
    virtual int fetchLoginType(const UniStr& serverName, const UniStr& serverAddress,
                               const UniStr& email, int& loginType, UniStr& error) = 0;
    // Forgets the held cookie and the cache, and empties the cookie store.
    virtual void junkTheStoredCookieForUser(const UniStr& email) = 0;
    virtual SSOCookieDetails getHeldCookie() = 0;
    // A copy of the cache; false (with valid false, type -1) when not valid.
    virtual bool getLoginTypeInfo(SSOLoginTypeInfo& info) = 0;
    // The diagnostic marker "sendCookieExpired" exists in the flow's private
    // folder: a held cookie counts as expired.
    virtual bool isCookieMarkedExpired() = 0;
};
