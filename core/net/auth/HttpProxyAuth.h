#pragma once

#include "base/text/UniStr.h"

class AuthChallenge;
class UniLogger;

// Answers an HTTP proxy's authentication challenge (a 407 reply to CONNECT)
// with a "Proxy-Authorization" header line for the Basic, Digest (MD5, qop
// auth) or NTLM (NTLMv2) scheme. Nothing is kept between calls: which NTLM
// step is due follows from the request that was sent and the reply.
//
// Passwords, hashes, challenge responses and authorization values never
// reach a log line; the lines name the scheme, lengths, status and reason.

// What handleChallenge tells its caller.
enum HttpAuthStatus {
    HTTP_AUTH_STATUS_UNKNOWN = 0,                  // never produced by handleChallenge
    HTTP_AUTH_STATUS_SUCCESS = 1,                  // a 2xx reply: the connection is open
    HTTP_AUTH_STATUS_FAILED = 2,                   // give up; the reason says why
    HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS = 3,  // send again with the header line
    HTTP_AUTH_STATUS_IN_PROGRESS = 4,              // a 1xx reply: read the next one
};

enum HttpAuthFailureReason {
    HTTP_AUTH_FAILURE_REASON_NONE = 0,
    HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_SCHEME = 1,
    HTTP_AUTH_FAILURE_REASON_INVALID_CREDENTIALS = 2,
    HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_ALGORITHM = 3,
    HTTP_AUTH_FAILURE_REASON_MISSING_AUTH_HEADER = 4,
    HTTP_AUTH_FAILURE_REASON_INVALID_AUTH_HEADER = 5,
    HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_QOP = 6,
    HTTP_AUTH_FAILURE_REASON_MISSING_CREDENTIALS = 7,
    HTTP_AUTH_FAILURE_REASON_NOT_PROXY_AUTH = 8,
    HTTP_AUTH_FAILURE_REASON_NON_AUTH_FAILURE = 9,
    HTTP_AUTH_FAILURE_REASON_INVALID_MESSAGE = 10,
    HTTP_AUTH_FAILURE_REASON_UNKNOWN = 11,
};

// "HTTP_AUTH_STATUS_UNKNOWN" .. "HTTP_AUTH_STATUS_IN_PROGRESS"; "ERROR"
// outside 0..4.
const char* httpAuthStatusName(int status);
// "HTTP_AUTH_FAILURE_REASON_NONE" .. "HTTP_AUTH_FAILURE_REASON_UNKNOWN";
// "ERROR" outside 0..11.
const char* httpAuthFailureReasonName(int reason);

// The credentials triple. The user may be "domain\user" (NTLM splits it).
struct HttpAuthCredentials {
    UniStr user;
    UniStr password;
    UniStr host;  // the NTLM workstation name

    // "HttpAuth uLen %d, pLen %d, host:%s": lengths only, never the values.
    UniStr toString() const;
};

// Looks at the request that was sent and the reply to it and decides: 2xx
// success, 1xx in progress, 401 or another code (or a 407 after Basic or
// Digest credentials, or after a finished NTLM exchange) failed, or a 407
// answered with a header line for the preferred offered scheme (Digest, then
// NTLM, then Basic). headerLine is replaced only when a scheme handler runs.
// logger may be null (the category "dedizezuvozav.HttpAuth" is used).
int handleChallenge(const HttpAuthCredentials& credentials, const UniStrAbstract& request,
                    const UniStrAbstract& reply, int* reason, UniStr& headerLine,
                    UniLogger* logger);

// The scheme handlers: each sets line (empty on failure) and *reason, and
// returns HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS or HTTP_AUTH_STATUS_FAILED.
// headerName is the name the line carries ("Proxy-Authorization").
int performBasicAuth(const HttpAuthCredentials& credentials, const char* headerName,
                     const AuthChallenge& challenge, UniStr& line, int* reason);
int performDigestAuth(const HttpAuthCredentials& credentials, const char* headerName,
                      const UniStrAbstract& request, const AuthChallenge& challenge, UniStr& line,
                      int* reason);
int performNtlmAuth(const HttpAuthCredentials& credentials, const char* headerName,
                    const AuthChallenge& challenge, UniStr& line, int* reason);

// The Digest response (digest_answer::response): with qop "auth"
// MD5(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2), without qop (RFC 2069)
// MD5(HA1 ":" nonce ":" HA2); HA1 = MD5(user ":" realm ":" password), HA2 =
// MD5(method ":" uri); 32 lower-case hexadecimal digits.
UniStr computeDigestResponse(const UniStrAbstract& user, const UniStrAbstract& realm,
                             const UniStrAbstract& password, const UniStrAbstract& method,
                             const UniStrAbstract& uri, const UniStrAbstract& nonce,
                             const UniStrAbstract& nc, const UniStrAbstract& cnonce,
                             const UniStrAbstract& qop);

// A copy of an HTTP message fit for a log line: the value of every
// "Proxy-Authorization" and "Authorization" line reduced to its scheme and
// "***".
UniStr maskAuthorizationHeaders(const UniStrAbstract& message);
