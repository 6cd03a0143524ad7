/*
 * Compares just the first five characters of the kind, so "DURAV-x" gets a new handler and "dura"
 * gets null; the maker relies on that test.
 */
#include "audio/engine/LineAECFactory.h"

#include <strings.h>

#include "audio/aec/AECHandlerDURAV.h"

bool isDuravAECKind(const UniStr& kind) {
    return strncasecmp(kind.c_str(), "durav", 5) == 0;
}

UniRef<AECHandler> createDefaultLineAECHandler(const UniStr& kind, AECHandlerListener* listener,
                                               int rate) {
    if (!isDuravAECKind(kind)) return nullptr;
    return UniRef<AECHandler>::adopt(new AECHandlerDURAV(listener, rate));
}
