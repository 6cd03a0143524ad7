#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// The registrar listener's verdict on one registration request.
class TlcGatekeeperRegistrationResponse : public ReferencedObject {
public:
    enum Verdict : int32_t {
        REG_RES_UNAUTHORIZED = 1,
        REG_RES_OK = 2,
        REG_RES_OK_CONDITIONAL = 3,
        REG_RES_AUTH_IN_PROGRESS = 4,
    };
    // Detail of REG_RES_UNAUTHORIZED that lets the authentication check decide.
    static constexpr int32_t DETAIL_AUTHENTICATE = 2;

    TlcGatekeeperRegistrationResponse(int32_t verdict, int32_t expirySeconds, int32_t detail,
                                      const UniStr& text)
        : verdict(verdict), expirySeconds(expirySeconds), detail(detail), text(text) {}

    // The verdict of a name ("REG_RES_OK" ...), 0 for any other text.
    static int32_t verdictFromName(const char* name);
    static const char* verdictName(int32_t verdict);

    const int32_t verdict;
    const int32_t expirySeconds;
    const int32_t detail;
    // For REG_RES_OK_CONDITIONAL: the credentials the remote must prove.
    const UniStr text;
};
