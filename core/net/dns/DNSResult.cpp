#include "net/dns/DNSResult.h"

const char* dnsResultName(int code) {
    switch (code) {
        case DNS_RESULT_NO_ERROR:
            return "DNS_RESULT_NO_ERROR";
        case DNS_RESULT_ERROR_TIMEOUT_EXPIRED:
            return "DNS_RESULT_ERROR_TIMEOUT_EXPIRED";
        case DNS_RESULT_ERROR_SOCKET_BINDING:
            return "DNS_RESULT_ERROR_SOCKET_BINDING";
        case DNS_RESULT_ERROR_SOCKET_WRITING:
            return "DNS_RESULT_ERROR_SOCKET_WRITING";
        case DNS_RESULT_ERROR_SOCKET_READING:
            return "DNS_RESULT_ERROR_SOCKET_READING";
        case DNS_RESULT_ERROR_QUESTION_SERIALIZE:
            return "DNS_RESULT_ERROR_QUESTION_SERIALIZE";
        case DNS_RESULT_ERROR_RESPONSE_PARSING:
            return "DNS_RESULT_ERROR_RESPONSE_PARSING";
        case DNS_RESULT_ERROR_UNABLE_TO_RESOLVE:
            return "DNS_RESULT_ERROR_UNABLE_TO_RESOLVE";
        case DNS_RESULT_ERROR_TOO_MANY_REFERRALS:
            return "DNS_RESULT_ERROR_TOO_MANY_REFERRALS";
        case DNS_RESULT_ERROR_TOO_MANY_CNAMES:
            return "DNS_RESULT_ERROR_TOO_MANY_CNAMES";
        default:
            return "DNS_RESULT_ERROR_UNKNOWN";
    }
}
