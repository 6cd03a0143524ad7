#pragma once

#include "base/text/UniStr.h"

// Login types: which credential a provisioning exchange presents.
namespace LogInType {
// Not settled yet.
constexpr int NONE = 0;
// The single-sign-on cookie.
constexpr int SSO = 1;
// Settled by the start-up flow outside provisioning; provisioning runs with
// the password and without the remembered server set.
constexpr int PRESET = 3;
// A password login forced by the user ("performAuthentication").
constexpr int FORCED_PASSWORD = -1;
}  // namespace LogInType

// What the account supports, as the e-mail check found it: the value the
// start-up flow names in "logInTypesNotification".
namespace SupportedLogInTypes {
constexpr int PASSWORD_ONLY = 0;
constexpr int SSO_ONLY = 1;
constexpr int SSO_AND_PASSWORD = 2;
}  // namespace SupportedLogInTypes

// A sign-in request that the core's start-up step hands to provisioning; the
// single-sign-on flow makes one when it has fetched a cookie.
struct LogInRequest {
    int attemptedLogInType = LogInType::NONE;
    // The caller only wants to know which login types the account supports.
    bool determineSupportedLogInTypes = false;
    // Out: SupportedLogInTypes of the account (for a determine request).
    int supportedLogInType = SupportedLogInTypes::PASSWORD_ONLY;
    bool cookieFetched = false;
    UniStr cookie;
};
