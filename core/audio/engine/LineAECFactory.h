#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class AECHandler;
class AECHandlerListener;

// Makes the echo-canceller handler of a line for its kind text.
class LineAECFactory {
public:
    virtual ~LineAECFactory() = default;
    // A new handler, or empty.
    virtual UniRef<AECHandler> create(const UniStr& kind, AECHandlerListener* listener,
                                      int rate) = 0;
};

// True when the kind text begins with "durav", ignoring case.
bool isDuravAECKind(const UniStr& kind);

// The default: a "durav" kind makes the engine host (AECHandlerDURAV) at the
// given rate; any other kind answers null, which leaves an enabled line
// without handler.
UniRef<AECHandler> createDefaultLineAECHandler(const UniStr& kind, AECHandlerListener* listener,
                                               int rate);
