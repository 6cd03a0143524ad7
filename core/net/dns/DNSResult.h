#pragma once

// Result codes of the core's name resolution, kept with negative answers in the
// record cache and reported to the callers of the DNS client.
enum DNSResultCode : int {
    DNS_RESULT_NO_ERROR = 0,
    DNS_RESULT_ERROR_TIMEOUT_EXPIRED = -1,
    DNS_RESULT_ERROR_SOCKET_BINDING = -2,
    DNS_RESULT_ERROR_SOCKET_WRITING = -3,
    DNS_RESULT_ERROR_SOCKET_READING = -4,
    DNS_RESULT_ERROR_QUESTION_SERIALIZE = -5,
    DNS_RESULT_ERROR_RESPONSE_PARSING = -6,
    DNS_RESULT_ERROR_UNABLE_TO_RESOLVE = -7,
    DNS_RESULT_ERROR_TOO_MANY_REFERRALS = -8,
    DNS_RESULT_ERROR_TOO_MANY_CNAMES = -9,
};

// "DNS_RESULT_NO_ERROR", "DNS_RESULT_ERROR_TIMEOUT_EXPIRED", ... for the codes
// above; "DNS_RESULT_ERROR_UNKNOWN" for any other value.
const char* dnsResultName(int code);
