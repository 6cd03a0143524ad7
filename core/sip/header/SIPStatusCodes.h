#pragma once

// The SIP response codes the stack and call control send, answer with or
// test for (RFC 3261 section 21 and its extensions), and the status classes.
// They sit in the lowest subfolder beside the method names because the
// message parser and the transactions answer with them as much as the
// dialogs and call control do.
namespace sip_status {

// 1xx
inline constexpr int kTrying = 100;
inline constexpr int kRinging = 180;
inline constexpr int kSessionProgress = 183;
// 2xx
inline constexpr int kOk = 200;
inline constexpr int kAccepted = 202;
// 3xx
inline constexpr int kMultipleChoices = 300;
inline constexpr int kMovedPermanently = 301;
inline constexpr int kMovedTemporarily = 302;
inline constexpr int kUseProxy = 305;
inline constexpr int kAlternativeService = 380;
// 4xx
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kNotAcceptable = 406;
inline constexpr int kProxyAuthenticationRequired = 407;
inline constexpr int kRequestTimeout = 408;
inline constexpr int kUnsupportedMediaType = 415;
inline constexpr int kUnsupportedUriScheme = 416;
inline constexpr int kBadExtension = 420;
inline constexpr int kTemporarilyUnavailable = 480;
inline constexpr int kCallOrTransactionDoesNotExist = 481;
inline constexpr int kLoopDetected = 482;
inline constexpr int kBusyHere = 486;
inline constexpr int kRequestTerminated = 487;
inline constexpr int kNotAcceptableHere = 488;
inline constexpr int kRequestPending = 491;
// 5xx
inline constexpr int kServerInternalError = 500;
inline constexpr int kNotImplemented = 501;
inline constexpr int kServiceUnavailable = 503;
inline constexpr int kServerTimeout = 504;
inline constexpr int kVersionNotSupported = 505;
// 6xx
inline constexpr int kBusyEverywhere = 600;
inline constexpr int kDecline = 603;
inline constexpr int kDoesNotExistAnywhere = 604;
inline constexpr int kNotAcceptableGlobal = 606;

// The status classes; a code outside 100..699 belongs to none.
constexpr bool isProvisional(int code) {
    return code >= 100 && code <= 199;
}
constexpr bool isSuccess(int code) {
    return code >= 200 && code <= 299;
}
constexpr bool isRedirect(int code) {
    return code >= 300 && code <= 399;
}
constexpr bool isClientError(int code) {
    return code >= 400 && code <= 499;
}
constexpr bool isServerError(int code) {
    return code >= 500 && code <= 599;
}
constexpr bool isGlobalFailure(int code) {
    return code >= 600 && code <= 699;
}
// Every final answer, success included.
constexpr bool isFinal(int code) {
    return code >= 200 && code <= 699;
}
// A final answer other than success: redirection or failure.
constexpr bool isUnsuccessfulFinal(int code) {
    return code >= 300 && code <= 699;
}
// A failure of any class (4xx, 5xx, 6xx).
constexpr bool isFailure(int code) {
    return code >= 400 && code <= 699;
}
// The two challenges, answered with credentials.
constexpr bool isChallenge(int code) {
    return code == kUnauthorized || code == kProxyAuthenticationRequired;
}

}  // namespace sip_status
