#include "audio/engine/LineAECFactory.h"

#include <strings.h>

bool isDuravAECKind(const UniStr& kind) { return strncasecmp(kind.c_str(), "durav", 5) == 0; }

AECHandler* createDefaultLineAECHandler(const UniStr& kind, AECHandlerListener* listener, int rate) {
    (void)listener, (void)rate;
    if (!isDuravAECKind(kind)) return nullptr;
    return nullptr;
}
