#include "callcontrol/registrar/TlcGatekeeperRegistrationResponse.h"

#include <cstring>

namespace {

constexpr const char* kNames[] = {"REG_RES_UNAUTHORIZED", "REG_RES_OK", "REG_RES_OK_CONDITIONAL",
                                  "REG_RES_AUTH_IN_PROGRESS"};

}  // namespace

int32_t TlcGatekeeperRegistrationResponse::verdictFromName(const char* name) {
    if (name == nullptr) return 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (std::strcmp(name, kNames[i]) == 0) return i + 1;
    }
    return 0;
}

const char* TlcGatekeeperRegistrationResponse::verdictName(int32_t verdict) {
    return verdict >= REG_RES_UNAUTHORIZED && verdict <= REG_RES_AUTH_IN_PROGRESS
               ? kNames[verdict - 1]
               : "REG_RES_UNKNOWN";
}
