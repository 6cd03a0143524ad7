#include "app/core/CoreResultLog.h"

#include "base/logging/UniLogger.h"
#include "services/host/CoreResult.h"

void logCoreResultMask(UniLogger* logger, uint64_t mask) {
    if (logger == nullptr) return;
    logger->debug("Core result mask %08x%08x", static_cast<unsigned>(mask >> 32),
                  static_cast<unsigned>(mask & 0xffffffffu));
    if (mask == 0) return;
    logger->debug("Core result mask detail:");
    for (int i = 0; i < 64; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        if ((mask & bit) != 0) logger->debug("  - %s", CoreResult::name(bit));
    }
}
